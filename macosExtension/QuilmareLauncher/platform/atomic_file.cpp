// SPDX-License-Identifier: Apache-2.0
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/descriptor.h"

namespace quilmare {

namespace {

Status writeAll(int fd, std::string_view bytes, const std::string& shownPath) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", shownPath, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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
  int fd;
  do {
    fd = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return systemError("open", shownPath, errno);
  }
  Descriptor file(fd);
  if (Status written = writeAll(fd, bytes, shownPath); !written) return written;
  if (fsync(fd) != 0) return systemError("fsync", shownPath, errno);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 1;; ++attempt) {
    temporary = temporaryName(name);
    if (linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno == ENOENT) return std::nullopt;
    if (errno != EEXIST || attempt == kNamingAttempts) return systemError("linkat", temporary, errno);
  }
  // A failed close may be a write that never reached the file.
  if (close(file.release()) != 0) {
    const int error = errno;
    unlinkat(directory, temporary.c_str(), 0);
    return systemError("close", shownPath, error);
  }
  return Status{};
}

// The new content in a file named `temporary` from the start.
Status writeNamed(int directory, const std::string& name, const std::string& shownPath, std::string_view bytes,
                  std::string& temporary) {
  int fd;
  for (int attempt = 1;; ++attempt) {
    temporary = temporaryName(name);
    do {
      fd = openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) break;
    if (errno != EEXIST || attempt == kNamingAttempts) return systemError("open", temporary, errno);
  }
  Status written = writeAll(fd, bytes, shownPath);
  if (written && fsync(fd) != 0) written = systemError("fsync", shownPath, errno);
  if (close(fd) != 0 && written) written = systemError("close", shownPath, errno);
  if (!written) unlinkat(directory, temporary.c_str(), 0);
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
    unlinkat(directory, temporary.c_str(), 0);
    return systemError("rename", shownPath, error);
  }
  // Makes the rename itself durable; the new content is in place already, so
  // a failure here is no failed replacement.
  fsync(directory);
  return {};
}

}  // namespace quilmare
