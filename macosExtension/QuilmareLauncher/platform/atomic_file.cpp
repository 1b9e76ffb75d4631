#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace quilmare {

namespace {

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable. Done once the new content is in place, so
// a failure here is not reported as a failed replacement.
void syncDirectory(const std::string& directory) {
  int fd;
  do {
    fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

Status replaceFileAtomically(const std::string& path, std::string_view bytes) {
  std::string temporary = path + ".tmp-XXXXXX";
  // mkostemp creates the file with mode 0600.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return systemError("mkostemp", temporary, errno);
  Status written = writeAll(fd, bytes, temporary);
  if (written && fsync(fd) != 0) written = systemError("fsync", temporary, errno);
  // A failed close may be a write that never reached the file.
  if (close(fd) != 0 && written) written = systemError("close", temporary, errno);
  if (written && rename(temporary.c_str(), path.c_str()) != 0) written = systemError("rename", path, errno);
  if (!written) {
    unlink(temporary.c_str());
    return written;
  }
  const std::size_t slash = path.rfind('/');
  syncDirectory(slash == 0 ? "/" : slash == std::string::npos ? "." : path.substr(0, slash));
  return {};
}

}  // namespace quilmare
