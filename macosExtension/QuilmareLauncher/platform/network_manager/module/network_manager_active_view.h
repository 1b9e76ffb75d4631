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
// One that ended is forgotten once no list can hold it: the view holds about
// as much as is active. Used with one bus, by one thread at a time.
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
    // Whether its connection's end was settled (see settle) when it was
    // announced: a connection may be forgotten, and what was settled of it
    // with it, before its events are read.
    bool settled;
  };

  // The active connections as they stand now; an error when they cannot be
  // read.
  Result<std::vector<Active>> current(NetworkManagerBus& bus);

  // Takes in what NetworkManager announced since, without asking anything;
  // whether the view changed at all.
  bool takeChanges(NetworkManagerBus& bus);

  // The events taken in since they were last cleared, in order.
  const std::vector<Event>& events() const { return listing_.events; }
  void clearEvents() { listing_.clearEvents(); }

  // The active connection `path` of profile `uuid`, which this client just
  // activated: known without asking.
  void activated(const std::string& path, const std::string& uuid) { listing_.activated(path, uuid); }

  // The end of the active connection `path` was told, or brought about by
  // this client: whether it was, for as long as the view remembers `path`.
  void settle(const std::string& path) { listing_.settled.insert(path); }
  bool settled(const std::string& path) const { return listing_.settled.count(path) != 0; }

  // How many active connections the view holds anything of.
  std::size_t remembered() const { return listing_.remembered(); }

  // What the view knows of the active connections, and what announcements
  // make of it: the part of the view that asks nothing.
  struct Listing {
    // False while the active connections are to be read afresh.
    bool valid = false;
    // Their paths, in NetworkManager's order.
    std::vector<std::string> order;
    // Each one's facts; its uuid empty while it is to be asked about.
    std::map<std::string, Active> known;
    // The profile of each one known, kept after its end until a list no
    // longer holds it, so that what is announced late is still placed: a
    // list may be announced before or after one this client activated, and
    // a VPN's last state after its end.
    std::map<std::string, std::string> uuids;
    // Those announced deactivated or found gone: a list announced before
    // they went may still hold them.
    std::set<std::string> ended;
    // Those whose end was told or brought about by this client.
    std::set<std::string> settled;
    std::vector<Event> events;

    // Takes in `changes`, in order: a list places the active connections it
    // holds and drops those it no longer holds; one that ended (or was
    // listed before) and is no longer listed is forgotten whole, as
    // NetworkManager lists no active connection again once it let go of it
    // and announces its states before it lets go. A state is kept and told
    // (told only, after its end); Deactivated is its end. NetworkManager's
    // name changing owner makes the listing invalid and forgets every path:
    // the new owner numbers its own afresh. Whether anything was announced.
    bool apply(const std::vector<NetworkManagerBus::ActiveChange>& changes);
    void activated(const std::string& path, const std::string& uuid);
    // Also lets go of what was settled of those forgotten: no event of
    // theirs can follow.
    void clearEvents();
    // The list as it was just read, in place of what the listing held: each
    // one in it is to be asked about; one known before and not in it went
    // meanwhile.
    void read(const std::vector<std::string>& paths);
    // That `path` is gone, found so by asking.
    void gone(const std::string& path);
    std::size_t remembered() const;

   private:
    void forget(const std::string& path);
  };

 private:
  Listing listing_;
};

}  // namespace quilmare
