// SPDX-License-Identifier: Apache-2.0
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/descriptor.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

Status writeWhole(int fd, std::string_view bytes, const std::string& shownPath) {
  if (!writeAll(fd, bytes)) return systemError("write", shownPath, errno);
  return {};
}

// A fresh temporary name for `name`: its prefix and six random letters.
std::string temporaryName(const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  // A short or failed read leaves zeros: still a name, and an exclusive create tells.
  [[maybe_unused]] const ssize_t filled = getrandom(random, sizeof random, GRND_NONBLOCK);
  std::string temporary = temporaryFilePrefix(name);
  for (const unsigned char byte : random) temporary.push_back(kLetters[byte % (sizeof kLetters - 1)]);
  return temporary;
}

constexpr int kNamingAttempts = 100;

// The new content in an unnamed file (O_TMPFILE), named `temporary` by
// linkat only once it is whole and on disk. Nothing when the file system
// cannot make such a file or /proc cannot name it: the caller then writes a
// named one.
std::optional<Status> writeUnnamed(int directory, const std::string& name, const std::string& shownPath,
                                   std::string_view bytes, std::string& temporary) {
  Result<Descriptor> file = openAt(directory, ".", O_TMPFILE | O_WRONLY, shownPath, 0600);
  if (!file) {
    const int error = file.error().systemCode();
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) return std::nullopt;
    return Status(file.error());
  }
  if (Status written = writeWhole(file->get(), bytes, shownPath); !written) return written;
  if (fsync(file->get()) != 0) return systemError("fsync", shownPath, errno);
  const std::string self = "/proc/self/fd/" + std::to_string(file->get());
  for (int attempt = 1;; ++attempt) {
    temporary = temporaryName(name);
    if (linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno == ENOENT) return std::nullopt;
    if (errno != EEXIST || attempt == kNamingAttempts) return systemError("linkat", temporary, errno);
  }
  // A failed close may be a write that never reached the file.
  if (Status closed = file->close(shownPath); !closed) {
    (void)unlinkat(directory, temporary.c_str(), 0);
    return closed;
  }
  return Status{};
}

// The new content in a file named `temporary` from the start.
Status writeNamed(int directory, const std::string& name, const std::string& shownPath, std::string_view bytes,
                  std::string& temporary) {
  Descriptor file;
  for (int attempt = 1;; ++attempt) {
    temporary = temporaryName(name);
    Result<Descriptor> created = openAt(directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, temporary, 0600);
    if (created) {
      file = std::move(*created);
      break;
    }
    if (created.error().systemCode() != EEXIST || attempt == kNamingAttempts) return created.error();
  }
  Status written = writeWhole(file.get(), bytes, shownPath);
  if (written && fsync(file.get()) != 0) written = systemError("fsync", shownPath, errno);
  // A failed close may be a write that never reached the file.
  if (Status closed = file.close(shownPath); !closed && written) written = closed;
  if (!written) (void)unlinkat(directory, temporary.c_str(), 0);
  return written;
}

}  // namespace

std::string temporaryFilePrefix(const std::string& name) { return name + ".tmp-"; }

Status replaceFileAtomicallyAt(int directory, const std::string& name, const std::string& shownPath,
                               std::string_view bytes) {
  std::string temporary;
  std::optional<Status> written = writeUnnamed(directory, name, shownPath, bytes, temporary);
  if (!written) written = writeNamed(directory, name, shownPath, bytes, temporary);
  if (!*written) return *written;
  if (renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
    const int error = errno;
    (void)unlinkat(directory, temporary.c_str(), 0);
    return systemError("rename", shownPath, error);
  }
  // Makes the rename itself durable; the new content is in place already, so
  // a failure here is no failed replacement.
  (void)fsync(directory);
  return {};
}

}  // namespace quilmare
