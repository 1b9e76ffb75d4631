// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/network_manager/module/network_manager_bus.h"

namespace quilmare {

// NetworkManager's active connections, kept current from its own
// announcements (the list of them, each one's State, each VPN's VpnState),
// as the profile view keeps the profiles: they are read at the first use,
// and afresh whenever an announcement could have been missed; in between
// only an active connection announced but not yet known is asked about.
// Used with one bus, by one thread at a time.
class NetworkManagerActiveView {
 public:
  struct Active {
    std::string path;
    std::string uuid;  // of its profile
    std::uint32_t state = 0;
    bool vpn = false;
    std::uint32_t vpnState = 0;
    // Whether a list of active connections has held it: until then a list
    // without it is one announced before it was added, not after it went.
    bool listed = false;
  };

  // What happened to an active connection whose profile is known, as it was
  // announced: its state, or its VPN's, changed to `state` for `reason`.
  struct Event {
    std::string path;
    std::string uuid;
    bool vpn;  // `state` and `reason` are the VPN's (NMVpnConnectionState, -Reason)
    std::uint32_t state;
    std::uint32_t reason;
  };

  // The active connections as they stand now; an error when they cannot be
  // read.
  Result<std::vector<Active>> current(NetworkManagerBus& bus);

  // Takes in what NetworkManager announced since, without asking anything;
  // whether the view changed at all.
  bool takeChanges(NetworkManagerBus& bus);

  // The events taken in since they were last cleared, in order.
  const std::vector<Event>& events() const { return events_; }
  void clearEvents() { events_.clear(); }

  // The active connection `path` of profile `uuid`, which this client just
  // activated: known without asking.
  void activated(const std::string& path, const std::string& uuid);

 private:
  bool apply(const std::vector<NetworkManagerBus::ActiveChange>& changes);

  bool valid_ = false;
  std::vector<std::string> order_;
  // Each one's facts; its uuid empty while it is to be asked about.
  std::map<std::string, Active> known_;
  // The profile of each active connection ever known: NetworkManager never
  // gives the path of one to another, and a list may be announced before or
  // after one this client activated.
  std::map<std::string, std::string> uuids_;
  // Those announced deactivated: a list announced before they went may still
  // hold them.
  std::set<std::string> ended_;
  std::vector<Event> events_;
};

}  // namespace quilmare
