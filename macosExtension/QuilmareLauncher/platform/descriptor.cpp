// SPDX-License-Identifier: Apache-2.0
#include "platform/descriptor.h"

#include <unistd.h>

namespace quilmare {

void Descriptor::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

}  // namespace quilmare
