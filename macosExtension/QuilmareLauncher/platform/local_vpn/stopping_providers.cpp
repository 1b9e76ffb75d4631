// SPDX-License-Identifier: Apache-2.0
#include "platform/local_vpn/stopping_providers.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "platform/process_identity.h"

namespace quilmare {

namespace {

// After a kill, the process is looked at again this much later at the latest.
constexpr std::chrono::milliseconds kAfterKill{100};

}  // namespace

bool StoppingProviders::stop(RecordedProvider provider, const std::string& identifier) {
  if (Status asked = signalProcess(provider.process, SIGTERM); !asked && asked.error().systemCode() == ESRCH) {
    return false;
  }
  stopping_.push_back({identifier, std::move(provider), Clock::now() + grace_});
  return true;
}

bool StoppingProviders::stopping(const std::string& identifier) const {
  return std::any_of(stopping_.begin(), stopping_.end(),
                     [&identifier](const Stopping& s) { return s.identifier == identifier; });
}

ServiceEvents StoppingProviders::events() const {
  ServiceEvents events;
  for (const Stopping& s : stopping_) {
    events.descriptors.push_back({s.provider.process.get(), POLLIN});
    if (!events.deadline || s.killAt < *events.deadline) events.deadline = s.killAt;
  }
  return events;
}

std::vector<StoppingProviders::Ended> StoppingProviders::takeEnded() {
  std::vector<Ended> ended;
  const Clock::time_point now = Clock::now();
  for (auto it = stopping_.begin(); it != stopping_.end();) {
    if (processEnded(it->provider.process)) {
      // One this process started is its child, to reap; another's is not.
      (void)reapProcess(it->provider.process);
      ended.push_back({std::move(it->identifier), std::move(it->provider.record)});
      it = stopping_.erase(it);
      continue;
    }
    if (now >= it->killAt) {
      // Killed once; a process that even SIGKILL leaves standing (one stuck
      // in the kernel) is looked at again now and then until it goes.
      if (!it->killed) (void)signalProcess(it->provider.process, SIGKILL);
      it->killed = true;
      it->killAt = now + kAfterKill;
    }
    ++it;
  }
  return ended;
}

void StoppingProviders::killAllBy(Clock::time_point by) {
  for (Stopping& s : stopping_) s.killAt = std::min(s.killAt, by);
}

}  // namespace quilmare
