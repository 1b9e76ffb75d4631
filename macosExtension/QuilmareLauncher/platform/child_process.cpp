// SPDX-License-Identifier: Apache-2.0
#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/process_start.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

sigset_t supervisedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

// With signals that exist and may be caught, none of these can fail.
void prepareSupervision() {
  (void)signal(SIGCHLD, SIG_DFL);
  const sigset_t set = supervisedSignals();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed reader of standard error or of a connection must not end the launcher.
  (void)signal(SIGPIPE, SIG_IGN);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::launch(
    const TrustedFile& program, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment) {
  Result<StartingProcess> started = startProcess({.program = program,
                                                  .arguments = arguments,
                                                  .environment = environment});
  if (!started) return started.error();
  if (Status ran = started->run(); !ran) return ran.error();
  return std::unique_ptr<ChildProcess>(new ChildProcess(started->pid()));
}

void ChildProcess::waitUntilExit() {
  const sigset_t set = supervisedSignals();
  for (;;) {
    // Fails only when interrupted, which the retry takes: every signal of
    // the set is blocked.
    const int signal = retryOnInterrupt([&] { return sigwaitinfo(&set, nullptr); });
    if (signal < 0) continue;
    if (signal != SIGCHLD) {
      // The child is reaped only below, so its pid is its own until then.
      (void)kill(pid_, signal);
      continue;
    }
    // SIGCHLD may be for another process of ours; only our child ends the wait.
    int status = 0;
    const pid_t reaped = retryOnInterrupt([&] { return waitpid(pid_, &status, WNOHANG); });
    if (reaped != pid_) continue;
    terminationStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return;
  }
}

}  // namespace quilmare
