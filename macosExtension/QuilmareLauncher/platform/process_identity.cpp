// SPDX-License-Identifier: Apache-2.0
#include "platform/process_identity.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

// A field of /proc/<pid>/stat or status as a number; nothing when it is not
// one written in decimal.
std::optional<std::uint64_t> decimalNumber(std::string_view text) {
  // At most 19 digits: the largest such number, 9999999999999999999, is below 2^64, so the sum
  // below cannot overflow.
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

std::string procPath(int pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

Error unexpectedForm(const std::string& path) { return Error(path + ": not in the form the kernel writes"); }

}  // namespace

Result<ProcessState> processState(int pid) {
  const std::string path = procPath(pid, "stat");
  const auto stat = readRegularFile(path, kMaxProcFileBytes);
  if (!stat) return stat.error();
  // "pid (comm) state ppid pgrp session …": comm may hold anything, ")"
  // included.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return unexpectedForm(path);
  std::size_t at = close + 1;
  ProcessState result;
  // Fields are counted from 1, pid and comm being the first two, so the first after the ")" is 3,
  // the state; 6 is the session and 22 the start time. A line that ends before field 22 is an
  // error, not a partly filled result.
  for (int field = 3; field <= 22; ++field) {
    while (at < stat->size() && (*stat)[at] == ' ') ++at;
    if (at >= stat->size()) return unexpectedForm(path);
    const std::size_t end = stat->find(' ', at);
    const std::string_view text =
        std::string_view(*stat).substr(at, end == std::string::npos ? std::string_view::npos : end - at);
    // The spaces were skipped and the end ruled out above, so `text` has at least one character.
    if (field == 3) result.state = text[0];
    if (field == 6 || field == 22) {
      const auto value = decimalNumber(text);
      if (!value) return unexpectedForm(path);
      if (field == 6) result.session = static_cast<long>(*value);
      if (field == 22) result.startTime = *value;
    }
    at = end;
  }
  return result;
}

Result<std::uint64_t> processRealUser(int pid) {
  const std::string path = procPath(pid, "status");
  const auto status = readRegularFile(path, kMaxProcFileBytes);
  if (!status) return status.error();
  // The newline in front ties the match to the start of a line. The six characters skipped are
  // that newline, "Uid:" and the tab; the first number after them is the real user.
  const std::size_t line = status->find("\nUid:\t");
  if (line == std::string::npos) return unexpectedForm(path);
  const std::size_t start = line + 6;
  // Without another tab the count is npos - start, which substr limits to the rest of the text;
  // decimalNumber then judges it.
  const auto user = decimalNumber(std::string_view(*status).substr(start, status->find('\t', start) - start));
  if (!user) return unexpectedForm(path);
  return *user;
}

// Compares entry by entry, each ended by a NUL. `entry` and `overlong` are kept from one chunk to
// the next, so an entry split between two reads is still compared whole. False also when the file
// cannot be opened or a read fails.
bool processEnvironmentHolds(int pid, std::string_view wanted) {
  const auto file = openRegularFileAt(AT_FDCWD, procPath(pid, "environ"), "environ", O_RDONLY, Links::follow);
  if (!file) return false;
  // Keeps no more of an entry than `wanted` is long.
  std::string entry;
  bool overlong = false;
  char chunk[16384];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return read(file->get(), chunk, sizeof chunk); });
    if (n <= 0) return false;
    for (const char c : std::string_view(chunk, static_cast<std::size_t>(n))) {
      if (c == '\0') {
        if (!overlong && entry == wanted) return true;
        entry.clear();
        overlong = false;
      } else if (entry.size() < wanted.size()) {
        entry.push_back(c);
      } else {
        // Marks an entry longer than `wanted`. With "A=1" wanted, "A=12" leaves "A=1" in `entry`
        // and would match without this flag.
        overlong = true;
      }
    }
  }
}

// Called directly: glibc 2.36 declares its wrappers without C linkage.
Result<Descriptor> openProcess(int pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return systemError("pidfd_open", std::to_string(pid), errno);
  return Descriptor(fd);
}

Status signalProcess(const Descriptor& process, int signal) {
  // With a null siginfo the kernel fills in the signal's details as it does for kill().
  if (syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) != 0) {
    return systemError("pidfd_send_signal", std::to_string(signal), errno);
  }
  return {};
}

}  // namespace quilmare

namespace quilmare {

bool processEnded(const Descriptor& process) {
  pollfd ready{process.get(), POLLIN, 0};
  // The descriptor of a process becomes readable when the process ends, before it is reaped. The
  // deadline is the present moment, so this asks for the state and does not wait for the end.
  return pollUntil(&ready, 1, std::chrono::steady_clock::now()) > 0;
}

Result<std::optional<ProcessEnd>> reapProcess(const Descriptor& process) {
  // P_PIDFD: the process of a descriptor, whatever process now has its pid.
  constexpr auto kByDescriptor = static_cast<idtype_t>(3);
  // Zeroed because waitid with WNOHANG returns 0 also while the child still runs; si_pid is then
  // 0, which tells that case from a reaped child.
  siginfo_t info{};
  const int result =
      retryOnInterrupt([&] { return waitid(kByDescriptor, static_cast<id_t>(process.get()), &info, WEXITED | WNOHANG); });
  if (result != 0) return systemError("waitid", "provider", errno);
  if (info.si_pid == 0) return std::optional<ProcessEnd>();
  // si_status is the signal's number for these two codes and the exit status for a normal exit, so
  // `code` can only be read together with `signalled`.
  const bool signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  return std::optional<ProcessEnd>(ProcessEnd{signalled, info.si_status});
}

std::string describeEnd(const ProcessEnd& end) {
  if (!end.signalled) return "exited with status " + std::to_string(end.code);
  std::string text = "was killed by signal " + std::to_string(end.code);
  // The name comes without its "SIG", and is null for a number that has none, which then stands
  // alone. Signal 9 gives "was killed by signal 9 (SIGKILL)".
  if (const char* name = sigabbrev_np(end.code)) text.append(" (SIG").append(name).append(")");
  return text;
}

}  // namespace quilmare
