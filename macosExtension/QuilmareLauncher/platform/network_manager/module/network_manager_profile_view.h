// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/network_manager/module/network_manager_bus.h"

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
  // A profile as the view holds it, its settings or the error of reading
  // them: valid until the view is next used.
  struct Profile {
    const std::string& path;
    const NetworkManagerConnection* settings;  // none when they could not be read
    const Error* error;                        // why, then
  };

  // Every profile in NetworkManager's order, by path, with its settings or
  // the error of reading them, as they stand now; an error with no list when
  // the profiles cannot be listed. Nothing of the profiles is copied: a
  // listing of a thousand costs no more than the reading of those changed.
  Result<std::vector<Profile>> current(NetworkManagerBus& bus);

  // Takes in what NetworkManager announced since, without reading anything;
  // whether a profile may have changed (also when the view was dropped).
  bool takeChanges(NetworkManagerBus& bus);

  // The path of the profile `uuid` as the view last read it; none when it
  // knows none (a profile it has not read, or one changed since).
  std::optional<std::string> pathOf(const std::string& uuid) const;

  // The settings of the profile `uuid` as the view last read them; none when
  // it knows none.
  const NetworkManagerConnection* find(const std::string& uuid) const;

  // The settings of the profile at `path` as they were just read, after what
  // was announced before them was taken in.
  void remember(const std::string& path, const NetworkManagerConnection& settings);

  // What the view knows of the profiles, and what announcements make of it:
  // the part of the view that reads nothing.
  struct Listing {
    // False while the profiles are to be listed afresh.
    bool valid = false;
    // The profiles' paths, in NetworkManager's order.
    std::vector<std::string> order;
    // Each profile's settings; none while it is to be read.
    std::map<std::string, std::optional<NetworkManagerConnection>> known;
    // The profiles whose reading failed in this round of reading, and why;
    // announcements of them make them to be read again.
    std::map<std::string, Error> failed;

    // Takes in `changes`, in order: a profile added is to be read (listed
    // last when it is new), one updated that is known is to be read again,
    // one removed is forgotten; NetworkManager's name changing owner makes
    // the listing invalid, and what follows is left to the new listing.
    // Whether anything was announced.
    bool apply(const std::vector<NetworkManagerBus::SettingsChange>& changes);
  };

 private:
  bool watching_ = false;
  Listing listing_;
};

}  // namespace quilmare
