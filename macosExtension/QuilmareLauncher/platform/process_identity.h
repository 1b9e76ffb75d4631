// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/error.h"

// What the system tells of a process by its pid, to judge whether a pid
// still names the process that a record names.
namespace quilmare {

struct ProcessState {
  char state = 0;  // 'Z' and 'X': ended
  long session = 0;
  std::uint64_t startTime = 0;  // in clock ticks since boot

  bool live() const { return state != 'Z' && state != 'X'; }
};

// State, session and start time from /proc/<pid>/stat; an error when there is
// no such process (the system code ENOENT) or its entry cannot be read.
Result<ProcessState> processState(int pid);

// The real user of process `pid`, from its /proc/<pid>/status; an error
// as for processState.
Result<std::uint64_t> processRealUser(int pid);

// Whether the environment that process `pid` started with holds exactly the
// entry `wanted`, read in bounded memory whatever its size.
bool processEnvironmentHolds(int pid, std::string_view wanted);

// A descriptor that names process `pid` alone, whatever process later gets
// its pid; an error whose system code is ESRCH when there is no such process.
Result<Descriptor> openProcess(int pid);

// Sends `signal` to the process of `process`; an error whose system code is
// ESRCH when it has ended.
Status signalProcess(const Descriptor& process, int signal);

// Whether the process of `process` has ended (a zombie counts as ended).
bool processEnded(const Descriptor& process);

// How a process ended: the status it exited with, or the signal that ended it.
struct ProcessEnd {
  bool signalled = false;
  int code = 0;
};

// Reaps the process of `process` when it is a child of this process that has
// ended: how it ended; none while it runs. An error whose system code is
// ECHILD when it is no child of this process.
Result<std::optional<ProcessEnd>> reapProcess(const Descriptor& process);

// "exited with status <n>" or "was killed by signal <n> (SIG<NAME>)".
std::string describeEnd(const ProcessEnd& end);

}  // namespace quilmare
