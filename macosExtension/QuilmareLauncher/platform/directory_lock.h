// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <utility>

#include "platform/descriptor.h"
#include "platform/error.h"

namespace quilmare {

// An exclusive lock (flock) on an open file, held, by threads of this process
// and other processes alike, until it is let go of: its descriptor, whose
// close releases the lock, is close-on-exec, so no child keeps it.
class FileLock {
 public:
  explicit FileLock(Descriptor file) : file_(std::move(file)) {}

 private:
  Descriptor file_;
};

// Takes the lock on the directory `path` itself, without waiting. An error
// whose system code is EWOULDBLOCK when another process holds it.
Result<FileLock> lockDirectory(const std::string& path);

// Takes the lock on the open file of `file`, waiting until no other holds
// it. Errors name `shownPath`.
Result<FileLock> lockExclusively(Descriptor file, const std::string& shownPath);

}  // namespace quilmare
