// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/trusted_file.h"

namespace quilmare {

// Prepares the process to supervise a child: SIGCHLD at its default (a parent
// that ignored it would have the kernel reap the child unseen), SIGCHLD and
// the signals passed on to the child (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
// SIGUSR1, SIGUSR2) blocked, to be taken by `ChildProcess::waitUntilExit`,
// and SIGPIPE ignored. Call it before any other thread or process exists, so
// that every thread inherits the mask.
void prepareSupervision();

// A child process, started as `startProcess` starts one: default signal
// dispositions, an empty signal mask, no descriptors but the three standard
// streams, and this process's working directory.
class ChildProcess {
 public:
  // Starts `program` by its path, with that path and `arguments` as
  // its argument list and `environment` ("NAME=value" entries) as its
  // environment.
  static Result<std::unique_ptr<ChildProcess>> launch(const TrustedFile& program,
                                                      const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& environment);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Blocks until the child has exited, passing the supervised signals on to
  // it meanwhile. Needs `prepareSupervision`; call from one thread only.
  void waitUntilExit();

  // After `waitUntilExit`: the child's exit status, or 128 + N when signal N
  // ended it.
  int terminationStatus() const { return terminationStatus_; }

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}

  const int pid_;
  int terminationStatus_ = 0;
};

}  // namespace quilmare
