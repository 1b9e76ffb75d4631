#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/default_signals.h"

extern char** environ;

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

// In the new child, before its exec: only raw system calls, as another thread
// of the launcher may hold any lock, and it writes nothing of the launcher's
// memory but errno. Never returns.
[[noreturn]] void execChild(const char* executable, char* const* argv, char* const* envp, int reportFd) {
  restoreDefaultSignals();
  // Descriptors that the launcher itself inherited without close-on-exec stop
  // here too; the report pipe closes at the exec.
  if (reportFd > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(reportFd - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(reportFd + 1), ~0u, 0u);
  syscall(SYS_execve, executable, argv, envp);
  const int error = errno;
  ssize_t written;
  do {
    written = write(reportFd, &error, sizeof error);
  } while (written < 0 && errno == EINTR);
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

// The child borrows this process's memory until its exec, as posix_spawn's
// does: nothing is copied. No handler of the launcher's may run in it before
// it has set every disposition to its default. A function of its own, so
// that nothing of its caller lives across the vfork.
__attribute__((noinline)) pid_t startChild(const char* executable, char* const* argv, char* const* envp,
                                           int reportFd) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = vfork();
  if (pid == 0) execChild(executable, argv, envp, reportFd);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

}  // namespace

void prepareSupervision() {
  const sigset_t set = supervisedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed reader of standard error or of a connection must not end the launcher.
  signal(SIGPIPE, SIG_IGN);
}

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

Result<std::unique_ptr<ChildProcess>> ChildProcess::launch(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // The child tells why its exec failed through this pipe; a successful exec
  // closes it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return systemError("pipe2", "exec report", errno);
  const pid_t pid = startChild(executable.c_str(), argv.data(), envp.data(), report[1]);
  if (pid < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return systemError("vfork", executable, error);
  }
  close(report[1]);

  int childError = 0;
  ssize_t n;
  do {
    n = read(report[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n > 0) {
    // The exec failed: the child has exited, or is about to.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return systemError("execve", executable, childError);
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

void ChildProcess::waitUntilExit() {
  const sigset_t set = supervisedSignals();
  while (running_.load(std::memory_order_relaxed)) {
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
    running_.store(false, std::memory_order_release);
  }
}

}  // namespace quilmare
