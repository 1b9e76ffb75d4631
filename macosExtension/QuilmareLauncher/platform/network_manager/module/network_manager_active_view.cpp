// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_active_view.h"

#include <algorithm>

#include "platform/network_manager/module/network_manager_names.h"

namespace quilmare {

// Keeps a local picture of the active connections by replaying bus announcements, and asks the bus
// just for what they leave open. current() starts the watch, passes the queued changes through
// takeChanges() to apply(), reads the whole list when the listing is invalid, then asks about
// connections still lacking a profile or a state. `order` and `known` change together and hold the
// same paths, while `uuids` and `ended` outlast them, so that a late state can still be told with
// its profile. Events pile up until clearEvents(), which the owner calls once it has read them.
bool NetworkManagerActiveView::Listing::apply(const std::vector<NetworkManagerBus::ActiveChange>& changes) {
  using Kind = NetworkManagerBus::ActiveChange::Kind;
  bool changed = false;
  for (const auto& change : changes) {
    // Set before the validity check, so changes passed over while the listing is invalid count
    // too; an empty batch alone gives false.
    changed = true;
    if (change.kind == Kind::lost) {
      // `events` is left alone: what the old owner announced is still to be told.
      valid = false;
      order.clear();
      known.clear();
      uuids.clear();
      ended.clear();
      settled.clear();
    }
    // read() will replace the listing anyway, so the rest of the batch after a lost owner is
    // passed over.
    if (!valid) continue;
    switch (change.kind) {
      case Kind::list: {
        const auto held = [&](const std::string& path) {
          return std::find(change.paths.begin(), change.paths.end(), path) != change.paths.end();
        };
        // Let go of by NetworkManager, after every state of theirs was announced.
        std::vector<std::string> went;
        // Gathered first and forgotten afterwards, because forget() erases from the containers
        // these loops walk.
        for (const auto& [path, active] : known) {
          if (active.listed && !held(path)) went.push_back(path);
        }
        for (const std::string& path : ended) {
          if (!held(path)) went.push_back(path);
        }
        for (const std::string& path : went) forget(path);
        for (const std::string& path : change.paths) {
          if (ended.count(path) != 0) continue;
          Active& active = known[path];
          active.path = path;
          active.listed = true;
          if (const auto uuid = uuids.find(path); active.uuid.empty() && uuid != uuids.end()) {
            active.uuid = uuid->second;
          }
          // A path already placed keeps its position, so a list in another order does not reorder
          // the view.
          if (std::find(order.begin(), order.end(), path) == order.end()) order.push_back(path);
        }
        break;
      }
      case Kind::state:
      case Kind::vpnState: {
        const bool vpn = change.kind == Kind::vpnState;
        // What is announced after its end (a VPN's last state, say) is told,
        // but nothing of it is kept.
        if (ended.count(change.path) != 0) {
          if (const auto uuid = uuids.find(change.path); uuid != uuids.end()) {
            events.push_back(
                {change.path, uuid->second, vpn, change.state, change.reason, settled.count(change.path) != 0});
          }
          break;
        }
        // A state may be announced before the list that holds its connection.
        const bool isKnown = known.count(change.path) != 0;
        // This inserts an unknown path, so `isKnown` has to be taken before it, or the path would
        // never enter `order`.
        Active& active = known[change.path];
        active.path = change.path;
        if (const auto uuid = uuids.find(change.path); active.uuid.empty() && uuid != uuids.end()) {
          active.uuid = uuid->second;
        }
        if (!isKnown) order.push_back(change.path);
        (vpn ? active.vpnState : active.state) = change.state;
        if (vpn) active.vpn = true;
        // Without a profile the state is kept but not told; current() asks for the profile later,
        // and no event is made up for it then.
        if (!active.uuid.empty()) {
          events.push_back(
              {active.path, active.uuid, vpn, change.state, change.reason, settled.count(change.path) != 0});
        }
        // Deactivated is its end: the list lets go of it next.
        if (!vpn && change.state == kActiveDeactivated) {
          // Done after the event is built, as erasing the entry leaves `active` dangling. The path
          // stays in `uuids` for a VPN state that follows.
          ended.insert(change.path);
          known.erase(change.path);
          order.erase(std::remove(order.begin(), order.end(), change.path), order.end());
        }
        break;
      }
      case Kind::lost:
        break;
    }
  }
  return changed;
}

void NetworkManagerActiveView::Listing::activated(const std::string& path, const std::string& uuid) {
  // Recorded even while the listing is invalid: read() uses it to notice an activated connection
  // that ended before the reading.
  uuids[path] = uuid;
  if (!valid) return;
  Active& active = known[path];
  active.path = path;
  active.uuid = uuid;
  if (std::find(order.begin(), order.end(), path) == order.end()) order.push_back(path);
}

void NetworkManagerActiveView::Listing::read(const std::vector<std::string>& paths) {
  order.clear();
  known.clear();
  // The uuid is left empty even when `uuids` has it, so that current() asks for the state as well.
  for (const std::string& path : paths) {
    if (ended.count(path) != 0) continue;
    order.push_back(path);
    known[path].path = path;
    known[path].listed = true;
  }
  // With profiles known for /b and /c and a reading of /b alone, /c becomes ended; a late state of
  // it is still told, and the next list without it forgets it.
  for (const auto& [path, uuid] : uuids) {
    if (known.count(path) == 0) ended.insert(path);
  }
  valid = true;
}

void NetworkManagerActiveView::Listing::gone(const std::string& path) {
  known.erase(path);
  order.erase(std::remove(order.begin(), order.end(), path), order.end());
  // Kept while what was announced before it went may still come in.
  if (uuids.count(path) != 0) {
    ended.insert(path);
  } else {
    // With no profile known no event could name it, so nothing is kept; a list that holds it again
    // starts it afresh.
    forget(path);
  }
}

void NetworkManagerActiveView::Listing::forget(const std::string& path) {
  known.erase(path);
  order.erase(std::remove(order.begin(), order.end(), path), order.end());
  uuids.erase(path);
  ended.erase(path);
  settled.erase(path);
}

std::size_t NetworkManagerActiveView::Listing::remembered() const {
  // A set, so that a path held in several containers counts once.
  std::set<std::string> paths(ended.begin(), ended.end());
  paths.insert(settled.begin(), settled.end());
  for (const auto& [path, active] : known) paths.insert(path);
  for (const auto& [path, uuid] : uuids) paths.insert(path);
  return paths.size();
}

void NetworkManagerActiveView::Listing::clearEvents() {
  events.clear();
  for (auto path = settled.begin(); path != settled.end();) {
    // A path may be settled after it was forgotten; nothing else would remove that entry.
    const bool held = known.count(*path) != 0 || uuids.count(*path) != 0 || ended.count(*path) != 0;
    path = held ? std::next(path) : settled.erase(path);
  }
}

bool NetworkManagerActiveView::takeChanges(NetworkManagerBus& bus) {
  auto changes = bus.takeActiveChanges();
  if (!changes) {
    // What was announced is not to be had, so the listing can no longer be relied on and is read
    // afresh.
    listing_.valid = false;
    return true;
  }
  return listing_.apply(*changes);
}

Result<std::vector<NetworkManagerActiveView::Active>> NetworkManagerActiveView::current(NetworkManagerBus& bus) {
  // Watched before the first reading, so that nothing between the two is missed.
  if (Status watched = bus.watch(); !watched) return watched.error();
  (void)takeChanges(bus);
  if (!listing_.valid) {
    auto paths = bus.activeConnections();
    // The listing stays invalid, so the next call tries the reading again.
    if (!paths) return paths.error();
    listing_.read(*paths);
  }
  std::vector<Active> actives;
  // The index moves on only past a connection that is kept: gone() takes its path out of `order`,
  // which puts the next one at the same index.
  for (std::size_t index = 0; index < listing_.order.size();) {
    // A copy, since gone() erases the string in `order` while still using its argument.
    const std::string path = listing_.order[index];
    Active& active = listing_.known[path];
    if (active.uuid.empty() || active.state == kActiveUnknown) {
      auto facts = bus.activeConnection(path);
      if (!facts) {
        const std::string& name = facts.error().name();
        if (name != kDBusUnknownObject && name != kDBusUnknownMethod) return facts.error();
        // Gone since it was announced.
        listing_.gone(path);
        continue;
      }
      active.uuid = facts->uuid;
      // Remembered here too, so that states arriving after its end can be told with the profile.
      listing_.uuids[path] = facts->uuid;
      active.state = facts->state;
      active.vpn = facts->vpn;
      if (active.vpn) {
        auto vpnState = bus.vpnState(path);
        // A failure here does not fail the reading: the VPN state keeps the value it had.
        if (vpnState) active.vpnState = *vpnState;
      }
    }
    actives.push_back(active);
    ++index;
  }
  return actives;
}

}  // namespace quilmare
