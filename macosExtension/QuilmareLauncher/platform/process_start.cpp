// SPDX-License-Identifier: Apache-2.0
#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/kernel_sigaction.h"
#include "platform/system_calls.h"

extern char** environ;

namespace quilmare {

namespace {

// The step of its setup at which the new process failed, which it reports
// with errno before it ends.
enum SetupStep : std::int32_t { kSetsid = 1, kDup2, kCloseRange, kExecve };

const char* callOf(std::int32_t step) {
  switch (step) {
    case kSetsid:
      return "setsid";
    case kDup2:
      return "dup2";
    case kCloseRange:
      return "close_range";
    default:
      return "execve";
  }
}

// Everything the new process uses to become its program, made before it
// exists.
struct ChildSetup {
  // The program's path, as it was found and checked.
  const char* program;
  char* const* argv;
  char* const* envp;
  int streams[3];
  bool newSession;
  bool awaitGo;
  // Close-on-exec, numbered above the standard streams.
  int channel;
};

[[noreturn]] void exitNow(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

// Reports `step` and errno on the channel, and ends the new process. The
// channel's buffer holds far more than the report; when even that write
// fails, the status 127 is all that tells.
[[noreturn]] void failAt(const ChildSetup& setup, SetupStep step) {
  const std::int32_t report[2] = {step, errno};
  (void)writeAll(setup.channel, std::string_view(reinterpret_cast<const char*>(report), sizeof report));
  exitNow(127);
}

// In the new process, before its exec: only system calls, as another thread
// of the starter may hold any lock, and nothing of the starter's memory is
// written but errno (it may be borrowed). Never returns.
[[noreturn]] void becomeProgram(const ChildSetup& setup) {
  // Every disposition to its default, 32 and 33 included (an exec resets
  // caught signals but keeps ignored ones). No handler can run before: every
  // signal is blocked until the mask is emptied below. Only SIGKILL and
  // SIGSTOP, left out, could be refused.
  const KernelSigaction byDefault{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal <= 64; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    (void)syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof byDefault.mask);
  }
  if (setup.newSession && setsid() < 0) failAt(setup, kSetsid);
  for (int stream = 0; stream < 3; ++stream) {
    if (setup.streams[stream] >= 0 && dup2(setup.streams[stream], stream) < 0) failAt(setup, kDup2);
  }
  // Nothing of the starter's stays open but the channel, which closes at the
  // exec: not the descriptors that the starter inherited itself, not a lock
  // it holds, not its end of the channel, whose close must reach this process
  // as the end of the stream. A failure is a kernel without close_range
  // (before Linux 5.9), where the program would keep them.
  const auto channel = static_cast<unsigned>(setup.channel);
  if ((channel > STDERR_FILENO + 1 && close_range(STDERR_FILENO + 1, channel - 1, 0) != 0) ||
      close_range(channel + 1, ~0U, 0) != 0) {
    failAt(setup, kCloseRange);
  }
  // A valid mask of the kernel's size: it cannot fail.
  const std::uint64_t none = 0;
  (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  if (setup.awaitGo) {
    // End of stream without the byte: the starter let go of it.
    char go = 0;
    if (retryOnInterrupt([&] { return read(setup.channel, &go, 1); }) != 1) exitNow(127);
  }
  // By its path, as the platform runs a program: a script's interpreter is
  // given that path ($0), and the program holds its standard streams alone.
  // Returns only when it failed.
  (void)execve(setup.program, setup.argv, setup.envp);
  failAt(setup, kExecve);
}

// The new process borrows this process's memory until its exec, as
// posix_spawn's does: nothing is copied. One that awaits its go waits before
// its exec, which would hold this process as long: it gets a copy of the
// memory instead. A function of its own, so that nothing of its caller lives
// across the vfork.
__attribute__((noinline)) pid_t startByVfork(const ChildSetup& setup) {
  // Full and valid masks: neither change can fail.
  sigset_t all;
  sigset_t previous;
  (void)sigfillset(&all);
  (void)pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = setup.awaitGo ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)) : vfork();
  if (pid == 0) becomeProgram(setup);
  const int error = errno;
  (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// Waits for the child `pid` to end, and reaps it. It fails only for a pid
// that is no child of this process's, and none is passed.
void reap(pid_t pid) { (void)retryOnInterrupt([pid] { return waitpid(pid, nullptr, 0); }); }

// `fd` numbered `lowest` or above, so that putting the standard streams in
// place cannot overwrite it (this process's own
// may be closed); `copy` holds a copy made for it.
Result<int> numberedFrom(int lowest, int fd, Descriptor& copy, const std::string& path) {
  if (fd < 0 || fd >= lowest) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (moved < 0) return systemError("fcntl", path, errno);
  copy.reset(moved);
  return moved;
}

}  // namespace

std::vector<std::string> processEnvironmentWith(std::string_view name, std::string_view value) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || text.substr(0, equals) == name) continue;
    environment.emplace_back(text);
  }
  std::string set(name);
  set.append("=").append(value);
  environment.push_back(std::move(set));
  return environment;
}

Result<StartingProcess> startProcess(const ProcessStart& start) {
  const std::string& executable = start.program.path;
  std::vector<char*> argv;
  argv.reserve(start.arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : start.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(start.environment.size() + 1);
  for (const std::string& entry : start.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // One way, a pipe; both ways for a go, a pair of sockets.
  Result<DescriptorPair> ends = start.awaitGo ? openSocketPair(executable) : openPipe(executable);
  if (!ends) return ends.error();
  Descriptor& channel = ends->first;
  Descriptor& processEnd = ends->second;
  ChildSetup setup{executable.c_str(), argv.data(), envp.data(), {}, start.newSession, start.awaitGo, -1};
  Descriptor copies[4];
  const int given[4] = {start.standardInput, start.standardOutput, start.standardError, processEnd.get()};
  for (int i = 0; i < 4; ++i) {
    const Result<int> fd = numberedFrom(STDERR_FILENO + 1, given[i], copies[i], executable);
    if (!fd) return fd.error();
    (i < 3 ? setup.streams[i] : setup.channel) = *fd;
  }

  const pid_t started = startByVfork(setup);
  if (started < 0) return systemError(start.awaitGo ? "fork" : "vfork", executable, errno);
  processEnd.reset();
  for (Descriptor& copy : copies) copy.reset();
  return StartingProcess(started, start.awaitGo, executable, std::move(channel));
}

StartingProcess::~StartingProcess() {
  if (channel_ && awaitsGo_) (void)abandon();
}

Status StartingProcess::reportedOutcome() {
  std::int32_t report[2] = {0, 0};
  const std::size_t got = readFully(channel_.get(), report, sizeof report);
  channel_.reset();
  if (got == 0) return {};
  reap(pid_);
  return systemError(callOf(report[0]), executable_, report[1]);
}

Status StartingProcess::run() {
  if (awaitsGo_) {
    // No signal when the process has ended already: its report tells why.
    const char go = 1;
    (void)retryOnInterrupt([&] { return send(channel_.get(), &go, 1, MSG_NOSIGNAL); });
  }
  return reportedOutcome();
}

Status StartingProcess::abandon() {
  // The end of its channel without the byte, which on a pair of connected
  // sockets cannot fail.
  (void)shutdown(channel_.get(), SHUT_WR);
  Status outcome = reportedOutcome();
  // Told nothing, it ends unrun at the end of its channel.
  if (outcome) reap(pid_);
  return outcome;
}

}  // namespace quilmare
