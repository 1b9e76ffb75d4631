// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_profile_view.h"

#include <algorithm>

namespace quilmare {

namespace {

// Rounds of reading what was announced meanwhile before a profile that keeps
// changing is given up on for this listing.
constexpr int kReadRounds = 4;

}  // namespace

// Only marks what has to be read again; current() does the reading. Keeps order_ and known_
// holding the same paths.
void NetworkManagerProfileView::apply(const std::vector<NetworkManagerBus::SettingsChange>& changes,
                                      std::map<std::string, Error>& failed) {
  using Kind = NetworkManagerBus::SettingsChange::Kind;
  for (const auto& change : changes) {
    if (change.kind == Kind::ownerChanged) valid_ = false;
    // Once the owner has changed, the rest of the batch is skipped, since current() lists
    // everything anew.
    if (!valid_) continue;
    // An earlier read error no longer holds for a changed profile, so it is tried again in this
    // listing.
    failed.erase(change.path);
    const bool known = known_.count(change.path) != 0;
    switch (change.kind) {
      case Kind::added:
        // A path already listed is not appended twice; its settings are still reset.
        if (!known) order_.push_back(change.path);
        known_[change.path].reset();
        break;
      case Kind::updated:
        // An unknown path is ignored, as an entry in known_ without one in order_ would never be
        // listed.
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
}

Result<std::vector<NetworkManagerProfileView::Profile>> NetworkManagerProfileView::current(NetworkManagerBus& bus) {
  if (!watching_) {
    // Watched before the first listing, so that nothing between the two is missed.
    if (Status watched = bus.watchSettings(); !watched) return watched.error();
    watching_ = true;
    valid_ = false;
  }
  std::map<std::string, Error> failed;
  for (int round = 0;; ++round) {
    auto changes = bus.takeSettingsChanges();
    if (!changes) {
      // Announcements may be lost with the failure, so the next call lists afresh.
      valid_ = false;
      return changes.error();
    }
    apply(*changes, failed);
    if (!valid_) {
      auto paths = bus.listConnections();
      // valid_ is still false here, so the next call tries the listing again.
      if (!paths) return paths.error();
      order_ = std::move(*paths);
      known_.clear();
      for (const std::string& path : order_) known_[path].reset();
      failed.clear();
      valid_ = true;
    }
    std::vector<std::string> unread;
    for (const std::string& path : order_) {
      // A profile the user may not read has an entry holding none, which counts as read and is not
      // asked for again.
      if (!known_[path] && failed.count(path) == 0) unread.push_back(path);
    }
    if (unread.empty()) break;
    // Rounds 0 to 3 may read; what is still unread in round 4 gets an error.
    if (round == kReadRounds) {
      for (const std::string& path : unread) failed.emplace(path, Error("GetSettings: " + path + " kept changing"));
      break;
    }
    // What is announced while they are read is taken in the next round.
    std::vector<Result<VisibleConnection>> settings = bus.connectionsSettings(unread);
    for (std::size_t index = 0; index < unread.size(); ++index) {
      if (settings[index]) {
        known_[unread[index]].emplace(std::move(*settings[index]));
      } else {
        // Kept for this call only: known_ stays empty for the path, so the next listing reads it
        // again.
        failed.emplace(unread[index], settings[index].error());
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
      // The loop ends only when each path has settings or an error, so at() finds one.
      profiles.emplace_back(path, failed.at(path));
    }
  }
  return profiles;
}

}  // namespace quilmare
