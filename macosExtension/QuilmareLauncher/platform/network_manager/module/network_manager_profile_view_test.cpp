// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_profile_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>

namespace quilmare {
namespace {

using Change = NetworkManagerBus::SettingsChange;
using Kind = Change::Kind;
using Listing = NetworkManagerProfileView::Listing;
using Paths = std::vector<std::string>;

// A valid listing of `read` (all read, each with its path for uuid), then
// `unread` to be read and `failed` whose reading failed.
Listing listingOf(const Paths& read, const Paths& unread = {}, const Paths& failed = {}) {
  // Read paths come first in the order, then the unread, then the failed. A failed path is also in
  // known without settings, as current() leaves it after a reading that failed.
  Listing listing;
  listing.valid = true;
  for (const std::string& path : read) {
    listing.order.push_back(path);
    NetworkManagerConnection settings;
    // With the path as uuid, settings that end up under another path can be told apart.
    settings.uuid = path;
    listing.known[path] = settings;
  }
  for (const Paths* paths : {&unread, &failed}) {
    for (const std::string& path : *paths) {
      listing.order.push_back(path);
      listing.known[path].reset();
    }
  }
  for (const std::string& path : failed) listing.failed.emplace(path, Error("GetSettings: " + path + ": refused"));
  return listing;
}

// What a listing says, in a form to compare.
struct Seen {
  bool valid;
  Paths order;
  std::set<std::string> unread;
  std::set<std::string> failed;
  // Compares member by member, in which the order of the paths counts only for order; the other
  // two are sets.
  bool operator==(const Seen&) const = default;
};

// Reduces the settings to whether they are there and the errors to their paths, so that a case can
// spell out its expected listing in short.
Seen seen(const Listing& listing) {
  Seen result{listing.valid, listing.order, {}, {}};
  for (const auto& [path, settings] : listing.known) {
    if (!settings) result.unread.insert(path);
  }
  for (const auto& [path, error] : listing.failed) result.failed.insert(path);
  return result;
}

// GoogleTest prints a Seen through this operator when a comparison fails. It must be in the same
// namespace as Seen to be found.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  out << (s.valid ? "valid" : "invalid") << " order:";
  for (const auto& path : s.order) out << " " << path;
  out << " unread:";
  for (const auto& path : s.unread) out << " " << path;
  out << " failed:";
  for (const auto& path : s.failed) out << " " << path;
  return out;
}

TEST(NetworkManagerProfileView, AnnouncementsMakeProfilesToBeReadListedOrForgottenWithoutReading) {
  const Change ownerChanged{Kind::ownerChanged, ""};
  struct Case {
    const char* name;
    Listing before;
    std::vector<Change> changes;
    // What apply() is to return: whether anything was announced, not whether the listing differs.
    // An update of the unlisted /c leaves the listing as it was and still gives true.
    bool changed;
    Seen after;
  };
  // The order of the changes matters in several rows. With /a and /b listed, removing /a leaves
  // /b, and adding /a then finds it unknown and puts it last: /b, /a, with /a unread. An update
  // before ownerChanged is still taken in, so /a becomes unread; the changes after ownerChanged
  // leave order and known alone.
  const Case cases[] = {
      {"nothing announced", listingOf({"/a", "/b"}), {}, false, {true, {"/a", "/b"}, {}, {}}},
      {"a new profile is listed last, to be read", listingOf({"/a", "/b"}), {{Kind::added, "/c"}}, true,
       {true, {"/a", "/b", "/c"}, {"/c"}, {}}},
      {"a known one added again is read again in its place", listingOf({"/a", "/b"}), {{Kind::added, "/a"}}, true,
       {true, {"/a", "/b"}, {"/a"}, {}}},
      {"an updated one is read again", listingOf({"/a", "/b"}), {{Kind::updated, "/b"}}, true,
       {true, {"/a", "/b"}, {"/b"}, {}}},
      {"an update of one not listed lists nothing", listingOf({"/a"}), {{Kind::updated, "/c"}}, true,
       {true, {"/a"}, {}, {}}},
      {"a removed one is forgotten", listingOf({"/a", "/b", "/c"}), {{Kind::removed, "/b"}}, true,
       {true, {"/a", "/c"}, {}, {}}},
      {"a removal of one not listed", listingOf({"/a"}), {{Kind::removed, "/c"}}, true, {true, {"/a"}, {}, {}}},
      {"added and removed", listingOf({"/a"}), {{Kind::added, "/c"}, {Kind::removed, "/c"}}, true,
       {true, {"/a"}, {}, {}}},
      {"removed and added again comes last", listingOf({"/a", "/b"}), {{Kind::removed, "/a"}, {Kind::added, "/a"}},
       true, {true, {"/b", "/a"}, {"/a"}, {}}},
      {"a failed one announced is to be read again", listingOf({"/a"}, {}, {"/b", "/c"}),
       {{Kind::updated, "/b"}, {Kind::added, "/c"}}, true, {true, {"/a", "/b", "/c"}, {"/b", "/c"}, {}}},
      {"a failed one removed", listingOf({"/a"}, {}, {"/b"}), {{Kind::removed, "/b"}}, true, {true, {"/a"}, {}, {}}},
      {"those to be read stay so", listingOf({"/a"}, {"/b"}), {{Kind::updated, "/a"}}, true,
       {true, {"/a", "/b"}, {"/a", "/b"}, {}}},
      {"a new owner invalidates the listing", listingOf({"/a"}), {{Kind::updated, "/a"}, ownerChanged}, true,
       {false, {"/a"}, {"/a"}, {}}},
      {"what follows a new owner is left to the new listing", listingOf({"/a"}),
       {ownerChanged, {Kind::added, "/c"}, {Kind::removed, "/a"}}, true, {false, {"/a"}, {}, {}}},
      {"an invalid listing takes in nothing", Listing{}, {{Kind::added, "/c"}}, true, {false, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since the cases are const and apply() changes the listing in place.
    Listing listing = c.before;
    EXPECT_EQ(listing.apply(c.changes), c.changed);
    EXPECT_EQ(seen(listing), c.after);
    // The settings kept are those read; a path forgotten is forgotten whole.
    for (const auto& [path, settings] : listing.known) {
      // Each path in known must also be in order. Together with the equal sizes checked below,
      // this shows that neither holds a path the other lacks, as long as order has no duplicates.
      EXPECT_NE(std::find(listing.order.begin(), listing.order.end(), path), listing.order.end()) << path;
      if (settings) {
        EXPECT_EQ(settings->uuid, path);
      }
    }
    EXPECT_EQ(listing.known.size(), listing.order.size());
  }
}

}  // namespace
}  // namespace quilmare
