// SPDX-License-Identifier: Apache-2.0
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace quilmare {

void openMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, which is `fd` as the lower ones are open.
    // Not close-on-exec: the child inherits its standard streams.
    // Kept open for the life of the process, as the standard stream it is;
    // with none to be had, the stream stays closed.
    const int opened = retryOnInterrupt([] { return open("/dev/null", O_RDWR); });
    if (opened >= 0 && opened != fd) (void)close(opened);
  }
}

}  // namespace quilmare
