// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_active_view.h"

#include <algorithm>

namespace quilmare {

bool NetworkManagerActiveView::apply(const std::vector<NetworkManagerBus::ActiveChange>& changes) {
  using Kind = NetworkManagerBus::ActiveChange::Kind;
  bool changed = false;
  for (const auto& change : changes) {
    changed = true;
    if (change.kind == Kind::lost) valid_ = false;
    if (!valid_) continue;
    switch (change.kind) {
      case Kind::list: {
        std::vector<std::string> paths;
        for (const std::string& path : change.paths) {
          if (ended_.count(path) == 0) paths.push_back(path);
        }
        for (const std::string& path : paths) {
          Active& active = known_[path];
          active.path = path;
          active.listed = true;
          if (const auto uuid = uuids_.find(path); active.uuid.empty() && uuid != uuids_.end()) {
            active.uuid = uuid->second;
          }
        }
        for (auto it = known_.begin(); it != known_.end();) {
          const bool held = std::find(paths.begin(), paths.end(), it->first) != paths.end();
          it = !held && it->second.listed ? known_.erase(it) : std::next(it);
        }
        order_.erase(std::remove_if(order_.begin(), order_.end(),
                                    [this](const std::string& path) { return known_.count(path) == 0; }),
                     order_.end());
        for (const std::string& path : paths) {
          if (std::find(order_.begin(), order_.end(), path) == order_.end()) order_.push_back(path);
        }
        break;
      }
      case Kind::state:
      case Kind::vpnState: {
        const bool vpn = change.kind == Kind::vpnState;
        // What is announced after its end (a VPN's last state, say) is told,
        // but nothing of it is kept.
        if (ended_.count(change.path) != 0) {
          if (const auto uuid = uuids_.find(change.path); uuid != uuids_.end()) {
            events_.push_back({change.path, uuid->second, vpn, change.state, change.reason});
          }
          break;
        }
        // A state may be announced before the list that holds its connection.
        const bool known = known_.count(change.path) != 0;
        Active& active = known_[change.path];
        active.path = change.path;
        if (const auto uuid = uuids_.find(change.path); active.uuid.empty() && uuid != uuids_.end()) {
          active.uuid = uuid->second;
        }
        if (!known) order_.push_back(change.path);
        (vpn ? active.vpnState : active.state) = change.state;
        if (vpn) active.vpn = true;
        if (!active.uuid.empty()) events_.push_back({active.path, active.uuid, vpn, change.state, change.reason});
        // Deactivated is its end: the list lets go of it next.
        if (!vpn && change.state == kActiveDeactivated) {
          ended_.insert(change.path);
          known_.erase(change.path);
          order_.erase(std::remove(order_.begin(), order_.end(), change.path), order_.end());
        }
        break;
      }
      case Kind::lost:
        break;
    }
  }
  return changed;
}

bool NetworkManagerActiveView::takeChanges(NetworkManagerBus& bus) {
  auto changes = bus.takeActiveChanges();
  if (!changes) {
    valid_ = false;
    return true;
  }
  return apply(*changes);
}

void NetworkManagerActiveView::activated(const std::string& path, const std::string& uuid) {
  uuids_[path] = uuid;
  if (!valid_) return;
  Active& active = known_[path];
  active.path = path;
  active.uuid = uuid;
  if (std::find(order_.begin(), order_.end(), path) == order_.end()) order_.push_back(path);
}

Result<std::vector<NetworkManagerActiveView::Active>> NetworkManagerActiveView::current(NetworkManagerBus& bus) {
  // Watched before the first reading, so that nothing between the two is missed.
  if (Status watched = bus.watch(); !watched) return watched.error();
  (void)takeChanges(bus);
  if (!valid_) {
    auto paths = bus.activeConnections();
    if (!paths) return paths.error();
    order_.clear();
    for (std::string& path : *paths) {
      if (ended_.count(path) == 0) order_.push_back(std::move(path));
    }
    known_.clear();
    for (const std::string& path : order_) {
      known_[path].path = path;
      known_[path].listed = true;
    }
    valid_ = true;
  }
  std::vector<Active> actives;
  for (auto path = order_.begin(); path != order_.end();) {
    Active& active = known_[*path];
    if (active.uuid.empty() || active.state == kActiveUnknown) {
      auto facts = bus.activeConnection(*path);
      if (!facts) {
        const std::string& name = facts.error().name();
        if (name != "org.freedesktop.DBus.Error.UnknownObject" && name != "org.freedesktop.DBus.Error.UnknownMethod") {
          return facts.error();
        }
        // Gone since it was announced.
        known_.erase(*path);
        path = order_.erase(path);
        continue;
      }
      active.uuid = facts->uuid;
      uuids_[*path] = facts->uuid;
      active.state = facts->state;
      active.vpn = facts->vpn;
      if (active.vpn) {
        auto vpnState = bus.vpnState(*path);
        if (vpnState) active.vpnState = *vpnState;
      }
    }
    actives.push_back(active);
    ++path;
  }
  return actives;
}

}  // namespace quilmare
