// SPDX-License-Identifier: Apache-2.0
#include "platform/system_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace quilmare {

// Opens descriptors that come back wrapped in Descriptor and already close-on-exec, and moves
// bytes or waits through loops that finish what one call may leave half done. The openers turn a
// failure into an error naming the caller's path, while the loops leave errno for their caller to
// read. The functions share no state.
Result<Descriptor> openAt(int directory, const std::string& path, int flags, std::string_view shownPath,
                          unsigned mode) {
  const int fd =
      retryOnInterrupt([&] { return openat(directory, path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
  if (fd < 0) return systemError("open", shownPath, errno);
  return Descriptor(fd);
}

Result<DescriptorPair> openPipe(std::string_view shownPath) {
  int ends[2];
  // The flag is set as the ends are made, so a fork and exec on another thread cannot inherit them
  // in between.
  if (pipe2(ends, O_CLOEXEC) != 0) return systemError("pipe2", shownPath, errno);
  return DescriptorPair{Descriptor(ends[0]), Descriptor(ends[1])};
}

Result<DescriptorPair> openSocketPair(std::string_view shownPath) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return systemError("socketpair", shownPath, errno);
  return DescriptorPair{Descriptor(ends[0]), Descriptor(ends[1])};
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return false;
    // As a full device gives it; no write of a file, pipe or socket takes
    // nothing otherwise.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // A write may take only part: with 4 of 10 bytes taken, the last 6 go to the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t readFully(int fd, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retryOnInterrupt([&] { return read(fd, static_cast<char*>(buffer) + done, size - done); });
    // End of stream and failure both stop here, so a short count does not tell which it was.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int pollUntil(pollfd* descriptors, std::size_t count, std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of reporting the deadline early. A
      // deadline already past is clamped to 0, as a negative timeout would wait for ever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0,
                                                                            std::numeric_limits<int>::max()));
    }
    const int ready = poll(descriptors, static_cast<nfds_t>(count), timeout);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

}  // namespace quilmare
