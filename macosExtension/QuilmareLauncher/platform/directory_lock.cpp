// SPDX-License-Identifier: Apache-2.0
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace quilmare {

namespace {

Status takeLock(int fd, int operation, const std::string& shownPath) {
  if (retryOnInterrupt([&] { return flock(fd, operation); }) != 0) return systemError("flock", shownPath, errno);
  return {};
}

}  // namespace

Status lockDirectoryForLife(const std::string& path) {
  Result<Descriptor> directory = openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, path);
  if (!directory) return directory.error();
  Status locked = takeLock(directory->get(), LOCK_EX | LOCK_NB, path);
  // The descriptor stays open, and the lock held, until the process ends.
  if (locked) directory->release();
  return locked;
}

Status lockExclusively(int fd, const std::string& shownPath) { return takeLock(fd, LOCK_EX, shownPath); }

}  // namespace quilmare
