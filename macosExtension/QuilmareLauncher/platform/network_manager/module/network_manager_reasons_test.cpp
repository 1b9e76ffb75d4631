// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_reasons.h"

#include <gtest/gtest.h>

namespace quilmare {
namespace {

// Checks the wording of reasons and the choice of which announcements count as a tunnel's end. The
// first test goes through the reason numbers of both kinds, then one past the end of each, where
// the text must fall back to the number. The second gives tunnelEndOf a kind, a state and a
// reason, and compares the whole sentence or its absence. The numbers are written out instead of
// taken from the constants, so a changed constant shows as a failure.
TEST(NetworkManagerReasons, EveryReasonOfEitherKindHasItsText) {
  const struct {
    std::uint32_t reason;
    const char* text;
  } reasons[] = {
      {0, "for a reason NetworkManager does not know"},
      {1, "for no reason NetworkManager gave"},
      {2, "the user disconnected it"},
      {3, "the device it ran over was disconnected"},
      {4, "the VPN service stopped"},
      {5, "the VPN service's IP configuration was invalid"},
      {6, "connecting took too long"},
      {7, "the VPN service did not start in time"},
      {8, "the VPN service failed to start"},
      {9, "no valid secrets were given"},
      {10, "the login failed"},
      {11, "its profile was deleted"},
      {12, "a connection it depends on failed"},
      {13, "its device could not be made"},
      {14, "its device was removed"},
  };
  for (const auto& r : reasons) {
    EXPECT_EQ(networkManagerReasonText(false, r.reason), r.text) << r.reason;
    // The VPN kind ends at 11, so the texts for 12 to 14 are expected of the active connection
    // alone.
    if (r.reason <= 11) {
      EXPECT_EQ(networkManagerReasonText(true, r.reason), r.text) << r.reason;
    }
  }
  // Beyond each enumeration: a value from a newer NetworkManager.
  EXPECT_EQ(networkManagerReasonText(true, 12), "for a reason of NetworkManager's numbered 12");
  EXPECT_EQ(networkManagerReasonText(false, 15), "for a reason of NetworkManager's numbered 15");
}

// Kind, state and reason must all fit for a sentence to come out. State 7 with reason 4 is a VPN's
// end, while the same state with reason 2 is the user's doing and gives nothing. An active
// connection in state 3 gives nothing even with reason 8, a failure, because only its state 4 is
// an end.
TEST(NetworkManagerReasons, OnlyAnEndNotTheUsersIsATunnelsEnd) {
  const struct {
    bool vpn;
    std::uint32_t state;
    std::uint32_t reason;
    std::optional<std::string> end;
  } cases[] = {
      {true, 6, 8, "the tunnel failed: the VPN service failed to start"},
      {true, 6, 9, "the tunnel failed: no valid secrets were given"},
      {true, 7, 4, "the tunnel was disconnected: the VPN service stopped"},
      {false, 4, 3, "the tunnel was disconnected: the device it ran over was disconnected"},
      {false, 4, 14, "the tunnel was disconnected: its device was removed"},
      // A stop, nmcli connection down, a start that replaces it: the user's.
      {true, 7, 2, std::nullopt},
      {false, 4, 2, std::nullopt},
      // States on the way, up or down, are no end.
      {true, 5, 1, std::nullopt},
      {true, 2, 0, std::nullopt},
      {false, 3, 8, std::nullopt},
      {false, 2, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // Prints the three inputs on failure, since the cases have no names.
    EXPECT_EQ(tunnelEndOf(c.vpn, c.state, c.reason), c.end) << c.vpn << " " << c.state << " " << c.reason;
  }
}

}  // namespace
}  // namespace quilmare
