// SPDX-License-Identifier: Apache-2.0
#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/process_start.h"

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

void prepareSupervision() {
  signal(SIGCHLD, SIG_DFL);
  const sigset_t set = supervisedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed reader of standard error or of a connection must not end the launcher.
  signal(SIGPIPE, SIG_IGN);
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
    const int signal = sigwaitinfo(&set, nullptr);
    if (signal < 0) continue;  // EINTR
    if (signal != SIGCHLD) {
      kill(pid_, signal);
      continue;
    }
    // SIGCHLD may be for another process of ours; only our child ends the wait.
    int status = 0;
    pid_t reaped;
    do {
      reaped = waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid_) continue;
    terminationStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return;
  }
}

}  // namespace quilmare
