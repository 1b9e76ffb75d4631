// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_profile_view.h"

#include <algorithm>

namespace quilmare {

namespace {

// Rounds of reading what was announced meanwhile before a profile that keeps
// changing is given up on for this listing.
constexpr int kReadRounds = 4;

}  // namespace

bool NetworkManagerProfileView::apply(const std::vector<NetworkManagerBus::SettingsChange>& changes) {
  using Kind = NetworkManagerBus::SettingsChange::Kind;
  bool changed = false;
  for (const auto& change : changes) {
    changed = true;
    if (change.kind == Kind::ownerChanged) valid_ = false;
    if (!valid_) continue;
    failed_.erase(change.path);
    const bool known = known_.count(change.path) != 0;
    switch (change.kind) {
      case Kind::added:
        if (!known) order_.push_back(change.path);
        known_[change.path].reset();
        break;
      case Kind::updated:
        if (known) known_[change.path].reset();
        break;
      case Kind::removed:
        known_.erase(change.path);
        order_.erase(std::remove(order_.begin(), order_.end(), change.path), order_.end());
        break;
      case Kind::ownerChanged:
        break;
    }
  }
  return changed;
}

bool NetworkManagerProfileView::takeChanges(NetworkManagerBus& bus) {
  if (!watching_) return false;
  auto changes = bus.takeSettingsChanges();
  if (!changes) {
    valid_ = false;
    return true;
  }
  return apply(*changes);
}

std::optional<std::string> NetworkManagerProfileView::pathOf(const std::string& uuid) const {
  if (!valid_) return std::nullopt;
  for (const auto& [path, settings] : known_) {
    if (settings && settings->uuid == uuid) return path;
  }
  return std::nullopt;
}

const NetworkManagerConnection* NetworkManagerProfileView::find(const std::string& uuid) const {
  if (!valid_) return nullptr;
  for (const auto& [path, settings] : known_) {
    if (settings && settings->uuid == uuid) return &*settings;
  }
  return nullptr;
}

void NetworkManagerProfileView::remember(const std::string& path, const NetworkManagerConnection& settings) {
  const auto known = known_.find(path);
  if (!valid_ || known == known_.end()) return;
  known->second = settings;
  failed_.erase(path);
}

Result<std::vector<NetworkManagerProfileView::Profile>> NetworkManagerProfileView::current(NetworkManagerBus& bus) {
  if (!watching_) {
    // Watched before the first listing, so that nothing between the two is missed.
    if (Status watched = bus.watch(); !watched) return watched.error();
    watching_ = true;
    valid_ = false;
  }
  failed_.clear();
  for (int round = 0;; ++round) {
    (void)takeChanges(bus);
    if (!valid_) {
      auto paths = bus.listConnections();
      if (!paths) return paths.error();
      order_ = std::move(*paths);
      known_.clear();
      for (const std::string& path : order_) known_[path].reset();
      failed_.clear();
      valid_ = true;
    }
    std::vector<std::string> unread;
    for (const std::string& path : order_) {
      if (!known_[path] && failed_.count(path) == 0) unread.push_back(path);
    }
    if (unread.empty()) break;
    if (round == kReadRounds) {
      for (const std::string& path : unread) failed_.emplace(path, Error("GetSettings: " + path + " kept changing"));
      break;
    }
    // What is announced while they are read is taken in the next round.
    std::vector<Result<NetworkManagerConnection>> settings = bus.connectionsSettings(unread);
    for (std::size_t index = 0; index < unread.size(); ++index) {
      if (settings[index]) {
        known_[unread[index]] = std::move(*settings[index]);
      } else {
        failed_.emplace(unread[index], settings[index].error());
      }
    }
  }
  std::vector<Profile> profiles;
  profiles.reserve(order_.size());
  for (const std::string& path : order_) {
    const auto& settings = known_[path];
    if (settings) {
      profiles.emplace_back(path, *settings);
    } else {
      profiles.emplace_back(path, failed_.at(path));
    }
  }
  return profiles;
}

}  // namespace quilmare
