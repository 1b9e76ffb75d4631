// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/network_manager/network_manager_bus.h"

namespace quilmare {

// The settings of every profile NetworkManager has, kept current from its own
// announcements of added, changed and removed profiles, as its long-lived
// clients keep theirs: only the first listing reads every profile, a later
// one only those announced since. The view is dropped and read afresh
// whenever an announcement could have been missed (NetworkManager's name
// changed owner, the connection failed), so it never answers with a profile
// that is gone or stale. Used with one bus, by one thread at a time.
class NetworkManagerProfileView {
 public:
  using Profile = std::pair<std::string, Result<VisibleConnection>>;

  // Every profile in NetworkManager's order, by path, with its settings (none
  // for one the user may not read) or the error of reading them, as they
  // stand now; an error with no list when the profiles cannot be listed.
  Result<std::vector<Profile>> current(NetworkManagerBus& bus);

 private:
  void apply(const std::vector<NetworkManagerBus::SettingsChange>& changes, std::map<std::string, Error>& failed);

  bool watching_ = false;
  bool valid_ = false;
  std::vector<std::string> order_;
  // Each profile's settings as the user may read them; none while it is to be read.
  std::map<std::string, std::optional<VisibleConnection>> known_;
};

}  // namespace quilmare
