// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_active_view.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <variant>

#include "platform/network_manager/module/network_manager_settings.h"

namespace quilmare {
namespace {

using Change = NetworkManagerBus::ActiveChange;
using Kind = Change::Kind;
using Listing = NetworkManagerActiveView::Listing;
using Paths = std::vector<std::string>;

// What happens to the listing, in order: an announcement, an activation of
// this client's, a list read afresh, or an active connection found gone by
// asking.
struct Activated {
  std::string path;
  std::string uuid;
};
struct Read {
  // Replaces the list as a whole, unlike a list announcement, which is merged into what is known.
  Paths paths;
};
struct Gone {
  std::string path;
};
using Step = std::variant<Change, Activated, Read, Gone>;

// The state and reason are left out of the braces and so are zero; apply() does not read them for
// a list.
Change list(Paths paths) { return {Kind::list, "", std::move(paths)}; }
Change state(const std::string& path, std::uint32_t to, std::uint32_t reason = 0) {
  return {Kind::state, path, {}, to, reason};
}
Change vpnState(const std::string& path, std::uint32_t to, std::uint32_t reason = 0) {
  return {Kind::vpnState, path, {}, to, reason};
}
// Carries no path, as it concerns the whole listing.
const Change lost{Kind::lost, ""};

// A valid listing of `paths`, each activated and of the profile named by its
// path's letter in capitals ("/a" of "A").
Listing listingOf(const Paths& paths) {
  Listing listing;
  listing.valid = true;
  for (const std::string& path : paths) {
    // Needs a path of at least two characters; at() throws on a shorter one. "/a" gives the
    // profile "A".
    const std::string uuid(1, static_cast<char>(std::toupper(path.at(1))));
    listing.order.push_back(path);
    // In member order: path, uuid, state, vpn, vpnState, listed. Being listed matters: a list
    // without the path then drops it, whereas one not yet listed would stay.
    listing.known[path] = {path, uuid, kActiveActivated, false, 0, true};
    // Filled as well as `known`, so that a state arriving after the end still finds its profile.
    listing.uuids[path] = uuid;
  }
  return listing;
}

// What the listing tells, in a form to compare: each active connection as
// "path uuid state" ("?" for a uuid to be asked about, " vpn N" for a VPN's
// state), each event as "path uuid [vpn] state for reason".
struct Seen {
  // The expected rows below follow this member order: validity, actives, events, ended paths,
  // number remembered.
  bool valid;
  Paths actives;
  Paths events;
  std::set<std::string> ended;
  // Counts paths that show up nowhere else here, such as one left behind in `uuids` or `settled`.
  std::size_t remembered;
  // Compares all members, so a case also fails on an event too many or a path that should have
  // been forgotten.
  bool operator==(const Seen&) const = default;
};

Seen seen(const Listing& listing) {
  Seen result{listing.valid, {}, {}, listing.ended, listing.remembered()};
  for (const std::string& path : listing.order) {
    // at() throws when `order` holds a path that `known` lacks, which fails the test instead of
    // adding an empty entry.
    const auto& active = listing.known.at(path);
    // A connection in state 2 whose VPN is in state 6 reads "/a A 2 vpn 6"; one without a known
    // profile reads "/b ? 0".
    result.actives.push_back(path + " " + (active.uuid.empty() ? "?" : active.uuid) + " " +
                             std::to_string(active.state) +
                             (active.vpn ? " vpn " + std::to_string(active.vpnState) : ""));
  }
  for (const auto& event : listing.events) {
    // State 4 for reason 3 reads "/a A 4 for 3", with " settled" at the end when the connection
    // was settled as the event was taken in.
    result.events.push_back(event.path + " " + event.uuid + (event.vpn ? " vpn " : " ") +
                            std::to_string(event.state) + " for " + std::to_string(event.reason) +
                            (event.settled ? " settled" : ""));
  }
  return result;
}

// GoogleTest finds this operator and uses it to print both sides of a failed comparison; without
// it the values would show as raw bytes.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  out << (s.valid ? "valid" : "invalid") << " actives:";
  for (const auto& active : s.actives) out << " [" << active << "]";
  out << " events:";
  for (const auto& event : s.events) out << " [" << event << "]";
  out << " ended:";
  for (const auto& path : s.ended) out << " " << path;
  return out << " remembered: " << s.remembered;
}

// `listing` with the end of each of `paths` settled.
Listing settledIn(Listing listing, const Paths& paths) {
  // The listing was taken by value, so this changes a copy that can be built inside the table of
  // cases.
  listing.settled.insert(paths.begin(), paths.end());
  return listing;
}

// NMActiveConnectionStateReason and NMVpnConnectionStateReason values.
constexpr std::uint32_t kUserDisconnected = 2;
// These numbers come back in the expected events after "for".
constexpr std::uint32_t kDeviceDisconnected = 3;
constexpr std::uint32_t kLoginFailed = 10;

// Each case starts from a listing, runs its steps against it in order, and compares all that can
// be seen of the result. No bus is involved, since Listing asks nothing.
TEST(NetworkManagerActiveView, AnnouncementsPlaceTellAndForgetActiveConnectionsWithoutAsking) {
  struct Case {
    const char* name;
    Listing before;
    std::vector<Step> steps;
    Seen after;
  };
  const std::uint32_t on = kActiveActivated;
  const std::uint32_t down = kActiveDeactivated;
  // In the row of the end with its reason, state 4 tells "/a A 4 for 3" and moves /a from `known`
  // to `ended`; the empty list then forgets it, so the number remembered falls to 0. Where a VPN
  // state 7 follows that list, the profile is gone too: /a comes back as "/a ? 0 vpn 7" and no
  // second event is told.
  const Case cases[] = {
      {"nothing announced", listingOf({"/a"}), {}, {true, {"/a A 2"}, {}, {}, 1}},
      {"a new one listed is to be asked about", listingOf({"/a"}), {list({"/a", "/b"})},
       {true, {"/a A 2", "/b ? 0"}, {}, {}, 2}},
      {"a state of one known is kept and told", listingOf({"/a"}),
       {state("/a", kActiveDeactivating, kUserDisconnected)}, {true, {"/a A 3"}, {"/a A 3 for 2"}, {}, 1}},
      {"a VPN's state is kept and told", listingOf({"/a"}), {vpnState("/a", kVpnFailed, kLoginFailed)},
       {true, {"/a A 2 vpn 6"}, {"/a A vpn 6 for 10"}, {}, 1}},
      {"listed, then its state: kept, not told while its profile is to be asked", listingOf({}),
       {list({"/b"}), state("/b", kActiveActivating)}, {true, {"/b ? 1"}, {}, {}, 1}},
      {"its state before the list that holds it", listingOf({}), {state("/b", kActiveActivating), list({"/b"})},
       {true, {"/b ? 1"}, {}, {}, 1}},
      {"this client's activation, its state then its list", listingOf({}),
       {Activated{"/b", "B"}, state("/b", kActiveActivating), list({"/b"})},
       {true, {"/b B 1"}, {"/b B 1 for 0"}, {}, 1}},
      {"a list announced before this client's activation was added keeps it", listingOf({"/a"}),
       {Activated{"/b", "B"}, list({"/a"})}, {true, {"/a A 2", "/b B 0"}, {}, {}, 2}},
      {"its end with its reason, then the list without it: told, then forgotten", listingOf({"/a"}),
       {state("/a", down, kDeviceDisconnected), list({})}, {true, {}, {"/a A 4 for 3"}, {}, 0}},
      {"its end, then a list still holding it: kept as ended, not listed", listingOf({"/a"}),
       {state("/a", down, kDeviceDisconnected), list({"/a"})}, {true, {}, {"/a A 4 for 3"}, {"/a"}, 1}},
      {"a VPN's last state after its end is told, then the list forgets it", listingOf({"/a"}),
       {state("/a", down, kLoginFailed), vpnState("/a", kVpnFailed, kLoginFailed), list({})},
       {true, {}, {"/a A 4 for 10", "/a A vpn 6 for 10"}, {}, 0}},
      {"one settled, then its end, its VPN's last state and the list: told settled, then forgotten",
       settledIn(listingOf({"/a", "/b"}), {"/a"}),
       {state("/a", down, kLoginFailed), vpnState("/a", kVpnFailed, kLoginFailed), list({"/b"})},
       {true, {"/b B 2"}, {"/a A 4 for 10 settled", "/a A vpn 6 for 10 settled"}, {}, 1}},
      {"a duplicate end is told again (the service tells an end once)", listingOf({"/a"}),
       {state("/a", down, kDeviceDisconnected), state("/a", down, kDeviceDisconnected)},
       {true, {}, {"/a A 4 for 3", "/a A 4 for 3"}, {"/a"}, 1}},
      {"removed, then a late state: forgotten, so the state is to be asked about", listingOf({"/a"}),
       {list({}), state("/a", kActiveDeactivating)}, {true, {"/a ? 3"}, {}, {}, 1}},
      {"ended and removed, then a late state: not told again", listingOf({"/a"}),
       {state("/a", down, kDeviceDisconnected), list({}), vpnState("/a", kVpnDisconnected, kDeviceDisconnected)},
       {true, {"/a ? 0 vpn 7"}, {"/a A 4 for 3"}, {}, 1}},
      {"an unrelated connection's end leaves the others as they are", listingOf({"/a", "/x"}),
       {state("/x", down, kUserDisconnected), list({"/a"})}, {true, {"/a A 2"}, {"/x X 4 for 2"}, {}, 1}},
      {"a duplicate list changes nothing", listingOf({"/a", "/b"}), {list({"/a", "/b"}), list({"/a", "/b"})},
       {true, {"/a A 2", "/b B 2"}, {}, {}, 2}},
      {"a list in another order keeps the view's", listingOf({"/a", "/b"}), {list({"/b", "/a"})},
       {true, {"/a A 2", "/b B 2"}, {}, {}, 2}},
      {"a state of one never listed: to be asked about", listingOf({"/a"}), {list({}), state("/b", on)},
       {true, {"/b ? 2"}, {}, {}, 1}},
      {"a new owner makes the listing invalid and forgets every path", listingOf({"/a", "/b"}),
       {state("/b", down), lost}, {false, {}, {"/b B 4 for 0"}, {}, 0}},
      {"what follows a new owner is left to the new reading", listingOf({"/a"}),
       {lost, list({"/a", "/c"}), state("/a", down)}, {false, {}, {}, {}, 0}},
      {"a path the new owner gives again is not the old one's", listingOf({"/a", "/b"}),
       {state("/b", down), lost, Read{{"/a", "/b"}}},
       {true, {"/a ? 0", "/b ? 0"}, {"/b B 4 for 0"}, {}, 2}},
      {"an activation while invalid is remembered for the reading", Listing{},
       {Activated{"/b", "B"}, list({"/b"}), Read{{"/b"}}}, {true, {"/b ? 0"}, {}, {}, 1}},
      {"a reading passes over those ended and holds those gone meanwhile as ended", listingOf({"/a", "/b", "/c"}),
       {state("/a", down), lost, Activated{"/b", "B"}, Activated{"/c", "C"}, Read{{"/b"}}},
       {true, {"/b ? 0"}, {"/a A 4 for 0"}, {"/c"}, 2}},
      {"those gone meanwhile are forgotten by the next list without them", listingOf({}),
       {Activated{"/b", "B"}, Activated{"/c", "C"}, lost, Read{{"/b"}}, list({"/b"})},
       {true, {"/b ? 0"}, {}, {}, 1}},
      {"one found gone with its profile known waits for the list, then goes", listingOf({"/a", "/b"}),
       {Gone{"/a"}, state("/a", down, kLoginFailed), list({"/a", "/b"}), list({"/b"})},
       {true, {"/b B 2"}, {"/a A 4 for 10"}, {}, 1}},
      {"one found gone of no known profile is forgotten at once", listingOf({}),
       {list({"/d"}), Gone{"/d"}, list({"/d"})}, {true, {"/d ? 0"}, {}, {}, 1}},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, as all of them share the same lines.
    SCOPED_TRACE(c.name);
    // A copy, because the cases are const and the steps change the listing.
    Listing listing = c.before;
    bool announced = false;
    for (const Step& step : c.steps) {
      if (const auto* change = std::get_if<Change>(&step)) {
        // One change to a batch, so that activations and readings can fall between announcements.
        // The result is true even for changes passed over after a lost owner.
        EXPECT_TRUE(listing.apply({*change}));
        announced = true;
      } else if (const auto* activated = std::get_if<Activated>(&step)) {
        listing.activated(activated->path, activated->uuid);
      } else if (const auto* read = std::get_if<Read>(&step)) {
        // In the row where /c went meanwhile, the lost owner has cleared everything, the two
        // activations fill `uuids` with /b and /c, and this reading holds just /b. So /b is to be
        // asked about, /c is ended, and two paths are remembered.
        listing.read(read->paths);
      } else {
        // The alternative left over once the other three are ruled out, so std::get cannot throw
        // here.
        listing.gone(std::get<Gone>(step).path);
      }
    }
    if (!announced) {
      // An empty batch must report no change; the first case, which has no steps, gets here.
      EXPECT_FALSE(listing.apply({}));
    }
    EXPECT_EQ(seen(listing), c.after);
    // `seen` walks `order`, so an entry in `known` that was never placed there would not show
    // among the actives.
    EXPECT_EQ(listing.known.size(), listing.order.size());
  }
}

// What was settled of an active connection (its end told, or brought about
// by this client) lasts as long as the view remembers the connection.
TEST(NetworkManagerActiveView, WhatWasSettledGoesWithTheConnection) {
  struct Case {
    const char* name;
    std::vector<Change> changes;
    // Stands for two things: whether the mark survives, and whether the view still remembers the
    // path at all.
    bool settled;
  };
  // The first row keeps /a in `known`, the second in `ended` and `uuids`. In the other two the
  // path is forgotten everywhere, by the list without it or by the change of owner.
  const Case cases[] = {
      {"while it is listed", {state("/a", kActiveDeactivating)}, true},
      {"after its end, while a list holds it", {state("/a", kActiveDeactivated), list({"/a"})}, true},
      {"once the list let go of it", {state("/a", kActiveDeactivated), list({})}, false},
      {"once a new owner came", {lost}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listing listing = listingOf({"/a"});
    // The same insertion that settle() makes, done here on the bare listing.
    listing.settled.insert("/a");
    listing.apply(c.changes);
    // Clearing the events must leave the mark of a path still held, which is what the first two
    // rows check.
    listing.clearEvents();
    EXPECT_EQ(listing.settled.count("/a") != 0, c.settled);
    // /a is the sole path in play, so at most one can be remembered.
    EXPECT_EQ(listing.remembered(), c.settled ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quilmare
