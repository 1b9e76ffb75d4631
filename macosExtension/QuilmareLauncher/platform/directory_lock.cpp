// SPDX-License-Identifier: Apache-2.0
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quilmare {

namespace {

Status takeLock(int fd, int operation, const std::string& shownPath) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return systemError("flock", shownPath, errno);
  }
  return {};
}

}  // namespace

Status lockDirectoryForLife(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", path, errno);
  Status locked = takeLock(fd, LOCK_EX | LOCK_NB, path);
  // The descriptor stays open, and the lock held, until the process ends.
  if (!locked) close(fd);
  return locked;
}

Status lockExclusively(int fd, const std::string& shownPath) { return takeLock(fd, LOCK_EX, shownPath); }

}  // namespace quilmare
