// SPDX-License-Identifier: Apache-2.0
#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

extern char** environ;

namespace quilmare {

namespace {

// What the new process reports when it cannot run its program: the step,
// then errno.
enum Step : std::int32_t { kSetsid = 1, kDup2, kExecveat };

// Where a script finds its own file: the kernel hands its interpreter
// /dev/fd/<this>.
constexpr int kScriptDescriptor = 3;

// The kernel's own sigaction record, for raw calls: glibc's sigaction refuses
// the two real-time signals that it keeps for itself.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// Everything the new process uses, made before it exists.
struct Plan {
  // The program's descriptor, close-on-exec, and whether it is a script;
  // it and the channel are numbered above kScriptDescriptor.
  int program;
  bool script;
  char* const* argv;
  char* const* envp;
  int streams[3];
  bool newSession;
  bool awaitGo;
  int channel;
};

// Written whole: a channel's buffer holds far more.
void writeAll(int fd, const void* bytes, std::size_t size) {
  while (write(fd, bytes, size) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void exitNow(int status) {
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

// In the new process, before its exec: only system calls, as another thread
// of the starter may hold any lock, and nothing of the starter's memory is
// written but errno (it may be borrowed). Never returns.
[[noreturn]] void becomeProgram(const Plan& plan) {
  // Every disposition to its default, 32 and 33 included (an exec resets
  // caught signals but keeps ignored ones). No handler can run before: every
  // signal is blocked until the mask is emptied below.
  const KernelSigaction byDefault{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal <= 64; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof byDefault.mask);
  }
  Step step = kSetsid;
  if (!plan.newSession || setsid() >= 0) {
    step = kDup2;
    bool placed = true;
    for (int stream = 0; stream < 3 && placed; ++stream) {
      placed = plan.streams[stream] < 0 || dup2(plan.streams[stream], stream) >= 0;
    }
    if (placed) {
      // Nothing of the starter's stays open but the channel and the program,
      // which close at the exec: not the descriptors that the starter
      // inherited itself, not a lock it holds, not its end of the channel,
      // whose close must reach this process as the end of the stream.
      const auto low = static_cast<unsigned>(std::min(plan.channel, plan.program));
      const auto high = static_cast<unsigned>(std::max(plan.channel, plan.program));
      close_range(STDERR_FILENO + 1, low - 1, 0);
      if (high > low + 1) close_range(low + 1, high - 1, 0);
      close_range(high + 1, ~0U, 0);
      // A script's interpreter opens the script after the exec, by the name
      // the kernel gives it: its descriptor must stay open.
      int run = plan.program;
      if (plan.script) {
        run = kScriptDescriptor;
        placed = dup2(plan.program, kScriptDescriptor) >= 0;
      }
      if (placed) {
        const std::uint64_t none = 0;
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
        if (plan.awaitGo) {
          // End of stream without the byte: the starter let go of it.
          char go = 0;
          ssize_t n;
          do {
            n = read(plan.channel, &go, 1);
          } while (n < 0 && errno == EINTR);
          if (n != 1) exitNow(127);
        }
        step = kExecveat;
        syscall(SYS_execveat, run, "", plan.argv, plan.envp, AT_EMPTY_PATH);
      }
    }
  }
  const std::int32_t report[2] = {step, errno};
  writeAll(plan.channel, report, sizeof report);
  exitNow(127);
}

// The new process borrows this process's memory until its exec, as
// posix_spawn's does: nothing is copied. One that awaits its go waits before
// its exec, which would hold this process as long: it gets a copy of the
// memory instead. A function of its own, so that nothing of its caller lives
// across the vfork.
__attribute__((noinline)) pid_t startByVfork(const Plan& plan) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = plan.awaitGo ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0)) : vfork();
  if (pid == 0) becomeProgram(plan);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// Reads exactly `size` bytes unless the stream ends first; gives how many.
std::size_t readFully(int fd, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// `fd` numbered `lowest` or above, so that putting the standard streams (and
// a script's descriptor) in place cannot overwrite it (this process's own
// may be closed); `copy` holds a copy made for it.
Result<int> numberedFrom(int lowest, int fd, Descriptor& copy, const std::string& path) {
  if (fd < 0 || fd >= lowest) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
  if (moved < 0) return systemError("fcntl", path, errno);
  copy.reset(moved);
  return moved;
}

// Whether the program is a script: a file that begins with "#!". Read
// through a descriptor of its own, as one opened to be run reads nothing; a
// file that cannot be read cannot be a script that runs.
bool isScript(int program) {
  const std::string reopened = "/proc/self/fd/" + std::to_string(program);
  const Descriptor file(open(reopened.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  char start[2] = {};
  ssize_t n;
  do {
    n = file ? pread(file.get(), start, sizeof start, 0) : -1;
  } while (n < 0 && errno == EINTR);
  return n == 2 && start[0] == '#' && start[1] == '!';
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
  int ends[2];
  if (start.awaitGo) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return systemError("socketpair", executable, errno);
  } else {
    if (pipe2(ends, O_CLOEXEC) != 0) return systemError("pipe2", executable, errno);
  }
  Descriptor channel(ends[0]);
  Descriptor processEnd(ends[1]);
  Plan plan{-1, isScript(start.program.descriptor.get()), argv.data(), envp.data(), {}, start.newSession,
            start.awaitGo, -1};
  Descriptor copies[5];
  const int given[5] = {start.standardInput, start.standardOutput, start.standardError, processEnd.get(),
                        start.program.descriptor.get()};
  for (int i = 0; i < 5; ++i) {
    // The channel and the program lie above a script's descriptor too.
    const int lowest = i < 3 ? STDERR_FILENO + 1 : kScriptDescriptor + 1;
    const Result<int> fd = numberedFrom(lowest, given[i], copies[i], executable);
    if (!fd) return fd.error();
    (i < 3 ? plan.streams[i] : i == 3 ? plan.channel : plan.program) = *fd;
  }

  const pid_t started = startByVfork(plan);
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
  const char* call = report[0] == kSetsid ? "setsid" : report[0] == kDup2 ? "dup2" : "execveat";
  return systemError(call, executable_, report[1]);
}

Status StartingProcess::run() {
  if (awaitsGo_) {
    // No signal when the process has ended already: its report tells why.
    const char go = 1;
    while (send(channel_.get(), &go, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
  return reportedOutcome();
}

Status StartingProcess::abandon() {
  shutdown(channel_.get(), SHUT_WR);
  Status outcome = reportedOutcome();
  // Told nothing, it ends unrun at the end of its channel.
  if (outcome) reap(pid_);
  return outcome;
}

}  // namespace quilmare
