// SPDX-License-Identifier: Apache-2.0
#include "platform/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace quilmare {

// Closes descriptors for their owner: `reset` drops what the close says, while `close` turns a
// failure into an error.
void Descriptor::reset(int fd) {
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = fd;
}

Status Descriptor::close(std::string_view shownPath) {
  // Let go of before the close, so that a failed close leaves no number for the destructor to
  // close again.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return systemError("close", shownPath, errno);
  return {};
}

}  // namespace quilmare
