// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/trusted_file.h"

namespace quilmare {

// This process's environment as "NAME=value" entries, in its order, with
// `name` set to `value` (last) in place of any entry of that name.
std::vector<std::string> processEnvironmentWith(std::string_view name, std::string_view value);

// How a new process is to start. Whatever is asked, it gets every signal
// (1 to 64) at its default disposition, an empty signal mask, no descriptor
// of this process's but its standard streams, and this process's working
// directory.
struct ProcessStart {
  // The program, run by the path it was checked by (which nobody else can
  // change: see openTrustedFile); that path is its first argument. Then the arguments after it, and its whole
  // environment ("NAME=value" entries).
  const TrustedFile& program;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  // Descriptors of this process that become its standard input, output and
  // error; -1 hands on this process's own.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  // In a session of its own, so that it outlives this process as it likes.
  bool newSession = false;
  // Runs its program only at `StartingProcess::run`, so that its starter can
  // prepare for it knowing its pid.
  bool awaitGo = false;
};

// A child of this process on its way to its program, told apart by its pid.
// Once its program runs, its end is its owner's to reap.
class StartingProcess {
 public:
  StartingProcess(StartingProcess&&) = default;
  // One that awaits its go and is let go of without `run` ends unrun, as
  // `abandon` ends it.
  ~StartingProcess();

  int pid() const { return pid_; }

  // Lets a process that awaits its go run its program, and waits until it
  // has: success, or the error of the step that failed ("setsid(<path>): …",
  // "dup2(…)", "execve(…)", each naming the program's path); a child of
  // this process that failed has been reaped when this returns.
  Status run();

  // Ends a process that awaits its go unrun, and reaps it: success, or the
  // error of the step that failed if it had ended on its own before.
  Status abandon();

 private:
  friend Result<StartingProcess> startProcess(const ProcessStart& start);
  StartingProcess(int pid, bool awaitsGo, std::string executable, Descriptor channel)
      : pid_(pid), awaitsGo_(awaitsGo), executable_(std::move(executable)), channel_(std::move(channel)) {}
  // What the process reported on its channel, which is then closed: a failure
  // (the process reaped), or success when it reported nothing.
  Status reportedOutcome();

  int pid_;
  bool awaitsGo_;
  std::string executable_;
  // Its end of this channel closes at its exec; before, it reports there what
  // failed, and waits there for its go.
  Descriptor channel_;
};

// Starts a process as `start` describes it. Gives it once it runs (and, unless
// it awaits its go, once its program runs or has failed to: see
// `StartingProcess::run`), or the error of what kept it from starting.
Result<StartingProcess> startProcess(const ProcessStart& start);

}  // namespace quilmare
