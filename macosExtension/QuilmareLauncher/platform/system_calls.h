// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/error.h"

struct pollfd;

// The system calls as platform/ makes them: each retried while a signal
// interrupts it before it has done anything (EINTR), so that no caller writes
// that loop again. For platform/'s own files only.
namespace quilmare {

// Calls `call`, a system call that fails with -1 and errno, again while it
// fails with EINTR; gives its last result, errno as it left it. It only
// calls: a new process may use it before its exec.
template <class Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

// The same for a call that gives its error number itself (0 on success), as
// the pthread and get*_r families do.
template <class Call>
int retryOnInterruptCode(Call call) {
  for (;;) {
    const int error = call();
    if (error != EINTR) return error;
  }
}

// Opens `path` in the directory of descriptor `directory` (AT_FDCWD: `path`
// is a path) with `flags`, always close-on-exec, a new file with `mode`. An
// error "open(<shownPath>): …" whose system code is the open's errno.
Result<Descriptor> openAt(int directory, const std::string& path, int flags, std::string_view shownPath,
                          unsigned mode = 0);

// The two ends of a new channel, both close-on-exec.
struct DescriptorPair {
  Descriptor first;
  Descriptor second;
};

// A pipe: the first end reads what the second writes. Errors name `shownPath`.
Result<DescriptorPair> openPipe(std::string_view shownPath);

// A pair of connected Unix-domain stream sockets. Errors name `shownPath`.
Result<DescriptorPair> openSocketPair(std::string_view shownPath);

// Writes all of `bytes` to `fd`, however many writes it takes: true, or false
// with errno set by the write that failed (ENOSPC for one that took
// nothing). Allocates nothing: a new process may use it before its exec.
bool writeAll(int fd, std::string_view bytes);

// Reads into `buffer` until `size` bytes are there, the stream ends or a read
// fails; gives how many it read. Allocates nothing.
std::size_t readFully(int fd, void* buffer, std::size_t size);

// Polls the `count` descriptors of `descriptors` until one is ready or
// `deadline` (none: no deadline) has come; after an interruption it waits
// only for the time left. How many are ready, 0 when the deadline came first,
// or -1 with errno set.
int pollUntil(pollfd* descriptors, std::size_t count, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace quilmare
