#include "platform/local_vpn/provider_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/file_system.h"

extern char** environ;

namespace quilmare {

namespace {

// What the provider's own process reports when it cannot be run: the step,
// then errno. Nothing at all when execve succeeded (the channel is
// close-on-exec).
enum Step : std::int32_t { kSetsid = 1, kDup2, kExecve };

// Called directly: glibc 2.36 declares its wrappers without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A copy of `fd` numbered 3 or above, so that putting the provider's standard
// streams in place cannot overwrite it (this process's own may be closed).
Status keepAboveStandardStreams(Descriptor& fd, const std::string& what) {
  if (fd.get() > STDERR_FILENO) return {};
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return systemError("fcntl", what, errno);
  fd.reset(moved);
  return {};
}

// A pipe's read end whose buffer already holds all of `input`: filled before
// the provider exists, so that no write can find the reader gone, and none
// can block.
Result<int> inputPipe(std::string_view input) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return systemError("pipe2", "provider input", errno);
  Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  if (fcntl(writer.get(), F_SETFL, O_NONBLOCK) != 0) return systemError("fcntl", "provider input", errno);
  // Grown when the input needs it; the system's limit may refuse, and the
  // write below tells.
  if (input.size() > 65536 && input.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    fcntl(writer.get(), F_SETPIPE_SZ, static_cast<int>(input.size()));
  }
  while (!input.empty()) {
    const ssize_t n = write(writer.get(), input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return Error("the configuration is larger than a pipe to the provider can hold");
      return systemError("write", "provider input", errno);
    }
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  return reader.release();
}

struct ProcessState {
  char state = 0;
  std::uint64_t startTime = 0;
};

// State and start time from /proc/<pid>/stat; nothing when there is no such
// process (or its entry cannot be read).
std::optional<ProcessState> processState(int pid) {
  const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid …": comm may hold anything, ")" included.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  ProcessState result;
  for (int field = 3; field <= 22; ++field) {
    while (at < stat->size() && (*stat)[at] == ' ') ++at;
    if (at >= stat->size()) return std::nullopt;
    const std::size_t end = stat->find(' ', at);
    const std::string_view text =
        std::string_view(*stat).substr(at, end == std::string::npos ? std::string_view::npos : end - at);
    if (field == 3) result.state = text[0];
    if (field == 22) {
      for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        result.startTime = result.startTime * 10 + static_cast<std::uint64_t>(c - '0');
      }
    }
    at = end;
  }
  return result;
}

bool isLive(const ProcessState& process) { return process.state != 'Z' && process.state != 'X'; }

// The provider's own process, between fork and exec: async-signal-safe calls
// only. Reports a failed step on `channel` and ends.
[[noreturn]] void runProvider(const char* executable, char* const argv[], char* const envp[], int input, int log,
                              int channel) {
  Step step = kSetsid;
  if (setsid() >= 0) {
    step = kDup2;
    if (dup2(input, STDIN_FILENO) >= 0 && dup2(log, STDOUT_FILENO) >= 0 && dup2(log, STDERR_FILENO) >= 0) {
      // Nothing of the starter's stays open here: not its end of the channel,
      // whose close must reach this process as the end of the stream, not the
      // store's lock, which would stay held while this process waits, and not
      // the descriptors that the launcher itself inherited.
      close_range(3, static_cast<unsigned>(channel) - 1, 0);
      close_range(static_cast<unsigned>(channel) + 1, ~0U, 0);
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Wait until the record is written, so that a stop always finds a
      // provider that runs. End of stream without the byte: the starter is gone.
      char go = 0;
      ssize_t n;
      do {
        n = read(channel, &go, 1);
      } while (n < 0 && errno == EINTR);
      if (n != 1) _exit(127);
      step = kExecve;
      execve(executable, argv, envp);
    }
  }
  const std::int32_t report[2] = {step, errno};
  send(channel, report, sizeof report, MSG_NOSIGNAL);
  _exit(127);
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

// The failure that the provider's own process reported before it ended,
// read to the end of the channel; nothing when it was executed.
std::optional<Error> reportedFailure(int channel, const std::string& executable) {
  std::int32_t report[2] = {0, 0};
  if (readFully(channel, report, sizeof report) == 0) return std::nullopt;
  const char* call = report[0] == kSetsid ? "setsid" : report[0] == kDup2 ? "dup2" : "execve";
  return systemError(call, executable, report[1]);
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Status startProvider(const std::string& executable, std::string_view input, const std::string& logPath,
                     const std::string& recordPath) {
  auto inputEnd = inputPipe(input);
  if (!inputEnd) return inputEnd.error();
  Descriptor in(*inputEnd);
  int logFd;
  do {
    logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } while (logFd < 0 && errno == EINTR);
  if (logFd < 0) return systemError("open", logPath, errno);
  Descriptor log(logFd);
  int channelEnds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channelEnds) != 0) {
    return systemError("socketpair", executable, errno);
  }
  Descriptor channel(channelEnds[0]);
  Descriptor childChannel(channelEnds[1]);
  for (Descriptor* fd : {&in, &log, &childChannel}) {
    if (Status kept = keepAboveStandardStreams(*fd, executable); !kept) return kept;
  }

  // Everything the new processes use is made here, before fork.
  char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  char* const* const envp = environ;

  // Two forks: the middle process ends at once and is reaped here, so the
  // provider is nobody's child in this process and outlives it.
  const pid_t middle = fork();
  if (middle < 0) return systemError("fork", executable, errno);
  if (middle == 0) {
    const pid_t provider = fork();
    if (provider == 0) runProvider(argv[0], argv, envp, in.get(), log.get(), childChannel.get());
    const std::int32_t report = provider > 0 ? provider : -errno;
    send(childChannel.get(), &report, sizeof report, MSG_NOSIGNAL);
    _exit(0);
  }
  childChannel.reset();
  in.reset();
  log.reset();
  std::int32_t provider = 0;
  const std::size_t got = readFully(channel.get(), &provider, sizeof provider);
  reap(middle);
  if (got != sizeof provider) return Error("fork(" + executable + "): the starting process ended early");
  if (provider <= 0) return systemError("fork", executable, -provider);

  const auto started = processState(provider);
  if (!started || !isLive(*started)) {
    if (auto failure = reportedFailure(channel.get(), executable)) return *failure;
    return Error("fork(" + executable + "): the provider ended before it ran");
  }
  const std::string record =
      nlohmann::json{{"pid", provider}, {"startTime", started->startTime}}.dump() + "\n";
  // Without its record the provider is ended unrun: the closed channel
  // tells it so.
  if (Status recorded = replaceFileAtomically(recordPath, record); !recorded) return recorded;

  const char go = 1;
  send(channel.get(), &go, 1, MSG_NOSIGNAL);
  auto failure = reportedFailure(channel.get(), executable);
  if (!failure) return {};
  unlink(recordPath.c_str());
  return *failure;
}

StoppingProvider::~StoppingProvider() {
  if (pidfd_ >= 0) close(pidfd_);
}

void StoppingProvider::finish(std::chrono::steady_clock::time_point deadline) const {
  pollfd ended{pidfd_, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int result = poll(&ended, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (result > 0) return;
    if (result < 0 && errno == EINTR) continue;
    break;
  }
  pidfdSendSignal(pidfd_, SIGKILL);
}

std::optional<StoppingProvider> stopRecordedProvider(const std::string& recordPath) {
  const auto bytes = readFile(recordPath);
  if (!bytes) return std::nullopt;
  std::optional<StoppingProvider> stopping;
  const auto record = nlohmann::json::parse(*bytes, nullptr, false);
  const auto pid = record.is_object() ? record.find("pid") : record.end();
  const auto startTime = record.is_object() ? record.find("startTime") : record.end();
  if (pid != record.end() && pid->is_number_unsigned() && pid->get<std::uint64_t>() > 0 &&
      pid->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) &&
      startTime != record.end() && startTime->is_number_unsigned()) {
    const int processId = pid->get<int>();
    // The descriptor is taken first: if the recorded process is still the one
    // at that pid afterwards, the descriptor names it, and signals sent
    // through it cannot reach a successor.
    const int pidfd = pidfdOpen(processId);
    if (pidfd >= 0) {
      StoppingProvider process(pidfd);
      const auto state = processState(processId);
      if (state && isLive(*state) && state->startTime == startTime->get<std::uint64_t>() &&
          pidfdSendSignal(pidfd, SIGTERM) == 0) {
        stopping.emplace(std::move(process));
      }
    }
  }
  unlink(recordPath.c_str());
  return stopping;
}

}  // namespace quilmare
