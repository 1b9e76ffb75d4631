// SPDX-License-Identifier: Apache-2.0
#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace quilmare {

namespace {

// Takes flock locks on open files and hands them out as objects that hold the descriptor. Both
// public functions end in `takeLock`, which moves the descriptor into the `FileLock` only once
// flock has succeeded; on failure its own parameter closes it.
Result<FileLock> takeLock(Descriptor file, int operation, const std::string& shownPath) {
  if (retryOnInterrupt([&] { return flock(file.get(), operation); }) != 0) {
    return systemError("flock", shownPath, errno);
  }
  return FileLock(std::move(file));
}

}  // namespace

Result<FileLock> lockDirectory(const std::string& path) {
  Result<Descriptor> directory = openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, path);
  if (!directory) return directory.error();
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, where `lockExclusively`
  // would wait.
  return takeLock(std::move(*directory), LOCK_EX | LOCK_NB, path);
}

Result<FileLock> lockExclusively(Descriptor file, const std::string& shownPath) {
  return takeLock(std::move(file), LOCK_EX, shownPath);
}

}  // namespace quilmare
