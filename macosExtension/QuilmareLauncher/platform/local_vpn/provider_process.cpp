// SPDX-License-Identifier: Apache-2.0
#include "platform/local_vpn/provider_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/local_vpn/local_vpn_store.h"
#include "platform/process_start.h"

namespace quilmare {

namespace {

// A record is a few dozen bytes.
constexpr std::size_t kMaxRecordBytes = 4096;

// How many more times the environment of a recorded process is read, 10 ms
// apart, before it counts as another process's.
constexpr int kEnvironmentLooks = 5;

// Called directly: glibc 2.36 declares its wrappers without C linkage.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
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
  long session = 0;
  std::uint64_t startTime = 0;
};

// A field of /proc/<pid>/stat as a number; nothing when it is not one.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Small files under /proc/<pid>: /proc/<pid>/stat and status are well below.
constexpr std::size_t kMaxProcFileBytes = 65536;

// State, session and start time from /proc/<pid>/stat; nothing when there is
// no such process (or its entry cannot be read).
std::optional<ProcessState> processState(int pid) {
  const auto stat = readRegularFile("/proc/" + std::to_string(pid) + "/stat", kMaxProcFileBytes);
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid pgrp session …": comm may hold anything, ")"
  // included.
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
    if (field == 6 || field == 22) {
      const auto value = number(text);
      if (!value) return std::nullopt;
      if (field == 6) result.session = static_cast<long>(*value);
      if (field == 22) result.startTime = *value;
    }
    at = end;
  }
  return result;
}

// The real user of process `pid`, from the "Uid:" line of its status.
std::optional<std::uint64_t> realUser(int pid) {
  const auto status = readRegularFile("/proc/" + std::to_string(pid) + "/status", kMaxProcFileBytes);
  if (!status) return std::nullopt;
  const std::size_t line = status->find("\nUid:\t");
  if (line == std::string::npos) return std::nullopt;
  const std::size_t start = line + 6;
  return number(std::string_view(*status).substr(start, status->find('\t', start) - start));
}

// Whether the environment that process `pid` started with holds exactly the
// entry `wanted`. Read in pieces, keeping no more of an entry than `wanted`
// is long, so that any size of environment is read in bounded memory.
bool environmentHolds(int pid, std::string_view wanted) {
  const auto file = openRegularFileAt(AT_FDCWD, "/proc/" + std::to_string(pid) + "/environ", "environ",
                                      O_RDONLY, Links::follow);
  if (!file) return false;
  std::string entry;
  bool overlong = false;
  char chunk[16384];
  for (;;) {
    const ssize_t n = read(file->get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (const char c : std::string_view(chunk, static_cast<std::size_t>(n))) {
      if (c == '\0') {
        if (!overlong && entry == wanted) return true;
        entry.clear();
        overlong = false;
      } else if (entry.size() < wanted.size()) {
        entry.push_back(c);
      } else {
        overlong = true;
      }
    }
  }
}

std::string tunnelIdEntry(const std::string& identifier) {
  return std::string(kTunnelIdVariable) + "=" + identifier;
}

bool isLive(const ProcessState& process) { return process.state != 'Z' && process.state != 'X'; }

}  // namespace

Status startProvider(const TrustedFile& program, std::string_view input, int tunnels,
                     const std::string& tunnelsPath, const std::string& identifier) {
  const std::string logName = identifier + ".log";
  const std::string recordName = identifier + ".json";
  const std::string logPath = tunnelsPath + "/" + logName;
  const std::string recordPath = tunnelsPath + "/" + recordName;
  auto inputEnd = inputPipe(input);
  if (!inputEnd) return inputEnd.error();
  Descriptor in(*inputEnd);
  // Emptied at each start: a provider's log holds its latest run. (A stopping
  // one that still writes appends to what is left.)
  auto logFile =
      openRegularFileAt(tunnels, logName, logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, Links::refuse, 0600);
  if (!logFile) return logFile.error();
  Descriptor log(logFile->release());
  // The status flags are shared with the provider: it gets a blocking log.
  if (fcntl(log.get(), F_SETFL, O_APPEND) != 0) return systemError("fcntl", logPath, errno);
  // The provider is nobody's child in this process, so that it outlives it;
  // it runs only once its record is written, so that a stop always finds a
  // provider that runs.
  auto process = startProcess({.program = program,
                               .arguments = {},
                               .environment = processEnvironmentWith(kTunnelIdVariable, identifier),
                               .standardInput = in.get(),
                               .standardOutput = log.get(),
                               .standardError = log.get(),
                               .newSession = true,
                               .detached = true,
                               .awaitGo = true});
  if (!process) return process.error();

  const auto started = processState(process->pid());
  if (!started || !isLive(*started)) {
    if (auto failure = process->abandon()) return *failure;
    return Error("fork(" + program.path + "): the provider ended before it ran");
  }
  const std::string record =
      nlohmann::json{{"pid", process->pid()}, {"startTime", started->startTime}}.dump() + "\n";
  // Without its record the provider ends unrun.
  if (Status recorded = replaceFileAtomicallyAt(tunnels, recordName, recordPath, record); !recorded) return recorded;
  Status ran = process->run();
  if (!ran) (void)removeFileAt(tunnels, recordName, recordPath);
  return ran;
}

std::vector<std::string> recordedTunnels(int tunnels) {
  std::vector<std::string> identifiers;
  for (const std::string& entry : directoryEntries(tunnels, ".")) {
    const std::string_view name = entry;
    if (name.size() < 41 || !isVpnStoreIdentifier(name.substr(0, 36)) || name.substr(36, 5) != ".json") continue;
    if (name.size() == 41) {
      identifiers.emplace_back(name.substr(0, 36));
    } else if (name.substr(36).starts_with(temporaryFilePrefix(".json"))) {
      (void)removeFileAt(tunnels, entry, entry);
    }
  }
  return identifiers;
}

StopHurry::StopHurry()
    : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), by_(std::chrono::steady_clock::time_point::max().time_since_epoch().count()) {}

void StopHurry::set(std::chrono::steady_clock::time_point by) {
  by_.store(by.time_since_epoch().count());
  const std::uint64_t one = 1;
  if (wake_) (void)!write(wake_.get(), &one, sizeof one);
}

std::chrono::steady_clock::time_point StopHurry::by() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(by_.load()));
}

namespace {

// Waits until `pidfd`'s process has ended or `deadline` has come, or, when
// `hurry` is given, its descriptor turns readable; whether it ended.
enum class Waited { ended, deadline, hurried };

Waited waitForEnd(int pidfd, std::chrono::steady_clock::time_point deadline, int hurry) {
  pollfd watched[2] = {{pidfd, POLLIN, 0}, {hurry, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto timeout = std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max());
    const int result = poll(watched, hurry >= 0 ? 2 : 1, static_cast<int>(timeout));
    if (result < 0 && errno == EINTR) continue;
    if (result > 0 && watched[0].revents != 0) return Waited::ended;
    if (result > 0) return Waited::hurried;
    return Waited::deadline;
  }
}

// How long a killed process has to be gone.
constexpr std::chrono::seconds kKillWait{1};

}  // namespace

bool StoppingProvider::finish(std::chrono::steady_clock::time_point deadline, const StopHurry& hurry) const {
  int wake = hurry.descriptor();
  for (;;) {
    const Waited waited = waitForEnd(pidfd_.get(), std::min(deadline, hurry.by()), wake);
    if (waited == Waited::ended) return true;
    if (waited == Waited::deadline) break;
    wake = -1;  // the time is set now: by() tells it
  }
  pidfdSendSignal(pidfd_.get(), SIGKILL);
  return waitForEnd(pidfd_.get(), std::chrono::steady_clock::now() + kKillWait, -1) == Waited::ended;
}

namespace {

// What the record of a provider names.
struct RecordedProvider {
  enum class Kind { none, stale, unknown, live } kind;
  Descriptor pidfd = Descriptor();  // when live
  std::string record = {};          // when live
};

RecordedProvider recordedProvider(int tunnels, const std::string& tunnelsPath, const std::string& identifier) {
  using Kind = RecordedProvider::Kind;
  const std::string name = identifier + ".json";
  const auto bytes = readRegularFileAt(tunnels, name, tunnelsPath + "/" + name, kMaxRecordBytes, Links::refuse);
  if (!bytes && bytes.error().systemCode() == ENOENT) return {Kind::none};
  // Something else under the record's name is no record; a failure to read
  // one (no descriptor to be had, say) says nothing of it.
  if (!bytes) {
    const bool other = bytes.error().systemCode() == 0 || bytes.error().systemCode() == ELOOP;
    return {other ? Kind::stale : Kind::unknown};
  }
  const auto record = nlohmann::json::parse(*bytes, nullptr, false);
  const auto pid = record.is_object() ? record.find("pid") : record.end();
  const auto startTime = record.is_object() ? record.find("startTime") : record.end();
  if (pid == record.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() == 0 ||
      pid->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) ||
      startTime == record.end() || !startTime->is_number_unsigned()) {
    return {Kind::stale};
  }
  const int processId = pid->get<int>();
  // The descriptor is taken first: if the recorded process is still the one
  // at that pid afterwards, the descriptor names it, and signals sent
  // through it cannot reach a successor.
  const int pidfd = pidfdOpen(processId);
  if (pidfd < 0) return {errno == ESRCH ? Kind::stale : Kind::unknown};
  Descriptor process(pidfd);
  // The user and environment are read before the start time: when that still
  // matches, the process was alive throughout, so they were its own. (The
  // executable cannot tell: a provider may be a script, whose executable is
  // its interpreter.)
  const auto user = realUser(processId);
  // While the process replaces its program (a script provider that execs
  // its binary, say), its environment reads as empty for a moment: it is
  // looked at again before the record counts as stale.
  const std::string entry = tunnelIdEntry(identifier);
  bool named = environmentHolds(processId, entry);
  for (int attempt = 0; !named && attempt < kEnvironmentLooks; ++attempt) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
    named = environmentHolds(processId, entry);
  }
  const auto state = processState(processId);
  if (!user || *user != geteuid() || !named || !state || !isLive(*state) || state->session != processId ||
      state->startTime != startTime->get<std::uint64_t>()) {
    return {Kind::stale};
  }
  return {Kind::live, std::move(process), *bytes};
}

}  // namespace

std::optional<StoppingProvider> stopRecordedProvider(int tunnels, const std::string& tunnelsPath,
                                                     const std::string& identifier) {
  RecordedProvider found = recordedProvider(tunnels, tunnelsPath, identifier);
  const auto stale = [&]() -> std::optional<StoppingProvider> {
    const std::string name = identifier + ".json";
    (void)removeFileAt(tunnels, name, name);
    return std::nullopt;
  };
  if (found.kind == RecordedProvider::Kind::stale) return stale();
  if (found.kind != RecordedProvider::Kind::live) return std::nullopt;
  if (pidfdSendSignal(found.pidfd.get(), SIGTERM) != 0) return errno == ESRCH ? stale() : std::nullopt;
  return StoppingProvider(std::move(found.pidfd), std::move(found.record));
}

Result<bool> recordedProviderRuns(int tunnels, const std::string& tunnelsPath, const std::string& identifier) {
  const RecordedProvider found = recordedProvider(tunnels, tunnelsPath, identifier);
  if (found.kind == RecordedProvider::Kind::unknown) {
    return Error(tunnelsPath + "/" + identifier + ".json: the provider's record cannot be read");
  }
  return found.kind == RecordedProvider::Kind::live;
}

void forgetRecord(int tunnels, const std::string& identifier, const std::string& record) {
  const std::string name = identifier + ".json";
  const auto current = readRegularFileAt(tunnels, name, name, kMaxRecordBytes, Links::refuse);
  if (current && *current == record) (void)removeFileAt(tunnels, name, name);
}

}  // namespace quilmare
