#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quilmare {

// Runs the tunnel provider `executable` detached: in a session of its own and
// not a child of this process, so that it outlives it. It gets this process's
// environment, an empty signal mask and default signal dispositions, `input`
// on its standard input (a pipe that ends after it), and its standard output
// and error appended to `logPath` (created with mode 0600). Its record
// {"pid": N, "startTime": T} (T: field 22 of /proc/N/stat) is written to
// `recordPath` (mode 0600) before the provider runs, and removed again when
// it cannot be run. Returns once the provider has been executed, or with the
// error of the step that failed; `input` larger than a pipe can hold is one.
Status startProvider(const std::string& executable, std::string_view input, const std::string& logPath,
                     const std::string& recordPath);

// A provider that has been asked to stop, held by a descriptor that names
// that process alone, whatever process later gets its pid.
class StoppingProvider {
 public:
  explicit StoppingProvider(int pidfd) : pidfd_(pidfd) {}
  StoppingProvider(StoppingProvider&& other) noexcept : pidfd_(other.pidfd_) { other.pidfd_ = -1; }
  StoppingProvider& operator=(StoppingProvider&&) = delete;
  ~StoppingProvider();

  // Waits until the process has ended (a zombie counts as ended) or
  // `deadline` has come, and then kills it (SIGKILL) if it has not.
  void finish(std::chrono::steady_clock::time_point deadline) const;

 private:
  int pidfd_;
};

// Asks the provider recorded at `recordPath` to stop (SIGTERM), when the
// record names a live process that started at the recorded time; a process
// that has been given the pid since is never signalled. The record is removed
// in every case. Gives the process when it was asked, nothing otherwise
// (no record, a stale or unreadable one).
std::optional<StoppingProvider> stopRecordedProvider(const std::string& recordPath);

}  // namespace quilmare
