#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quilmare {

// Prepares the process to supervise a child: blocks SIGCHLD and the signals
// passed on to the child (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2),
// to be taken by `ChildProcess::waitUntilExit`, and ignores SIGPIPE. Call it
// before any other thread exists, so that every thread inherits the mask.
void prepareSupervision();

// This process's environment as "NAME=value" entries, in its order, with
// `name` set to `value` (last) in place of any entry of that name.
std::vector<std::string> processEnvironmentWith(std::string_view name, std::string_view value);

// A child process, started with default signal dispositions, an empty signal
// mask, no descriptors but the three standard streams, and this process's
// working directory.
class ChildProcess {
 public:
  // Starts `executable` (no search of PATH) with `arguments` after it as its
  // argument list and `environment` ("NAME=value" entries) as its environment.
  static Result<std::unique_ptr<ChildProcess>> launch(const std::string& executable,
                                                      const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& environment);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Whether the child has not yet been seen to exit; safe to ask from any
  // thread, also while another waits in `waitUntilExit`.
  bool isRunning() const { return running_.load(std::memory_order_acquire); }

  // Blocks until the child has exited, passing the supervised signals on to
  // it meanwhile. Needs `prepareSupervision`; call from one thread only.
  void waitUntilExit();

  // After `waitUntilExit`: the child's exit status, or 128 + N when signal N
  // ended it.
  int terminationStatus() const { return terminationStatus_; }

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}

  const int pid_;
  std::atomic<bool> running_{true};
  int terminationStatus_ = 0;
};

}  // namespace quilmare
