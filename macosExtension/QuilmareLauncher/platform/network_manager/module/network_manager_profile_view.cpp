// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_profile_view.h"

#include <algorithm>

namespace quilmare {

namespace {

// Rounds of reading what was announced meanwhile before a profile that keeps
// changing is given up on for this listing.
constexpr int kReadRounds = 4;

}  // namespace

bool NetworkManagerProfileView::Listing::apply(const std::vector<NetworkManagerBus::SettingsChange>& changes) {
  using Kind = NetworkManagerBus::SettingsChange::Kind;
  bool changed = false;
  for (const auto& change : changes) {
    // Set before the validity check, so that an announcement is reported even when the listing is
    // invalid and takes nothing in.
    changed = true;
    if (change.kind == Kind::ownerChanged) valid = false;
    // Once invalid, the rest of the changes are skipped, as they are about a list that will be
    // replaced. The ownerChanged case below is thus not reached and only completes the switch.
    if (!valid) continue;
    failed.erase(change.path);
    const bool isKnown = known.count(change.path) != 0;
    switch (change.kind) {
      case Kind::added:
        if (!isKnown) order.push_back(change.path);
        // Creates the entry of a new path or empties that of a known one; either way current()
        // will read it. With /a and /b listed, adding /a again keeps the order and only empties
        // /a.
        known[change.path].reset();
        break;
      case Kind::updated:
        if (isKnown) known[change.path].reset();
        break;
      case Kind::removed:
        known.erase(change.path);
        // order and known must hold the same paths, since current() looks up each path of order in
        // known.
        order.erase(std::remove(order.begin(), order.end(), change.path), order.end());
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
  // No value, unlike an empty list, means that announcements may have been lost, so the listing
  // can no longer be trusted and is made afresh.
  if (!changes) {
    listing_.valid = false;
    return true;
  }
  return listing_.apply(*changes);
}

std::optional<std::string> NetworkManagerProfileView::pathOf(const std::string& uuid) const {
  if (!listing_.valid) return std::nullopt;
  for (const auto& [path, settings] : listing_.known) {
    // An entry without settings is waiting to be read and cannot match, so a changed profile is
    // not found by its old uuid.
    if (settings && settings->uuid == uuid) return path;
  }
  return std::nullopt;
}

const NetworkManagerConnection* NetworkManagerProfileView::find(const std::string& uuid) const {
  if (!listing_.valid) return nullptr;
  for (const auto& [path, settings] : listing_.known) {
    // Points into the listing, so it holds only until that entry is changed or dropped.
    if (settings && settings->uuid == uuid) return &*settings;
  }
  return nullptr;
}

void NetworkManagerProfileView::remember(const std::string& path, const NetworkManagerConnection& settings) {
  const auto known = listing_.known.find(path);
  // A path that is not listed is not added here: it would be in known without a place in order.
  if (!listing_.valid || known == listing_.known.end()) return;
  known->second = settings;
  listing_.failed.erase(path);
}

Result<std::vector<NetworkManagerProfileView::Profile>> NetworkManagerProfileView::current(NetworkManagerBus& bus) {
  if (!watching_) {
    // Watched before the first listing, so that nothing between the two is missed.
    if (Status watched = bus.watch(); !watched) return watched.error();
    // Set only once watching succeeded, so a failed watch is tried again by the next call.
    watching_ = true;
    listing_.valid = false;
  }
  // A failure counts for one call only: profiles that could not be read last time are tried again
  // now.
  listing_.failed.clear();
  for (int round = 0;; ++round) {
    (void)takeChanges(bus);
    if (!listing_.valid) {
      auto paths = bus.listConnections();
      // The listing stays invalid on this way out, so the next call lists again.
      if (!paths) return paths.error();
      listing_.order = std::move(*paths);
      listing_.known.clear();
      for (const std::string& path : listing_.order) listing_.known[path].reset();
      listing_.failed.clear();
      listing_.valid = true;
    }
    std::vector<std::string> unread;
    for (const std::string& path : listing_.order) {
      if (!listing_.known[path] && listing_.failed.count(path) == 0) unread.push_back(path);
    }
    if (unread.empty()) break;
    // Rounds 0 to 3 read what is unread; if something is still unread in round 4, it is marked as
    // failed, so a profile that changes without pause cannot hold the caller here.
    if (round == kReadRounds) {
      for (const std::string& path : unread) {
        listing_.failed.emplace(path, Error("GetSettings: " + path + " kept changing"));
      }
      break;
    }
    // What is announced while they are read is taken in the next round.
    std::vector<Result<NetworkManagerConnection>> settings = bus.connectionsSettings(unread);
    // The answers are matched to the paths by index, and one failed reading leaves the others
    // usable.
    for (std::size_t index = 0; index < unread.size(); ++index) {
      if (settings[index]) {
        listing_.known[unread[index]] = std::move(*settings[index]);
      } else {
        listing_.failed.emplace(unread[index], settings[index].error());
      }
    }
  }
  std::vector<Profile> profiles;
  profiles.reserve(listing_.order.size());
  for (const std::string& path : listing_.order) {
    // The loop ends only when each listed path has either settings or an entry in failed, which
    // the two at() lookups rely on. The profiles made here point into the listing.
    const auto& settings = listing_.known.at(path);
    if (settings) {
      profiles.push_back({path, &*settings, nullptr});
    } else {
      profiles.push_back({path, nullptr, &listing_.failed.at(path)});
    }
  }
  return profiles;
}

}  // namespace quilmare
