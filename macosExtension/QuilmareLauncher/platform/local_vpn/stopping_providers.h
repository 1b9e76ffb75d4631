// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/local_vpn/provider_record.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The providers asked to stop (SIGTERM) that have not ended yet. One that has
// not ended when its grace is up is killed (SIGKILL). Nobody waits for them:
// the owner waits on their events between its other work, and takes those
// that ended.
class StoppingProviders {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StoppingProviders(Clock::duration grace) : grace_(grace) {}

  // Asks the provider of `identifier` to stop; false when it had ended already.
  bool stop(RecordedProvider provider, const std::string& identifier);

  // Whether the provider of `identifier` is stopping.
  bool stopping(const std::string& identifier) const;

  bool empty() const { return stopping_.empty(); }

  // Their descriptors, which turn ready when their processes end, and the
  // first time one is to be killed.
  ServiceEvents events() const;

  // Kills those whose time is up and gives those that have ended (a zombie
  // counts as ended), which are no longer stopping.
  struct Ended {
    std::string identifier;
    std::string record;
  };
  std::vector<Ended> takeEnded();

  // From now on every one is killed by `by` at the latest.
  void killAllBy(Clock::time_point by);

 private:
  struct Stopping {
    std::string identifier;
    RecordedProvider provider;
    Clock::time_point killAt;
    bool killed = false;
  };

  const Clock::duration grace_;
  std::vector<Stopping> stopping_;
};

}  // namespace quilmare
