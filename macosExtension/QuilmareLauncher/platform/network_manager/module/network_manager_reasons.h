// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quilmare {

// How NetworkManager's announcement of a tunnel's end reads to a user: a
// VPN's state (NMVpnConnectionState) or an active connection's
// (NMActiveConnectionState) and its reason (NMVpnConnectionStateReason,
// NMActiveConnectionStateReason), when it says that the tunnel ended by
// itself: "the tunnel failed: <why>" for a VPN that failed, "the tunnel was
// disconnected: <why>" for one that was disconnected or deactivated for any
// reason but the user's (a stop, nmcli connection down, a start that
// replaces it). None for any other state, and for the user's reason.
std::optional<std::string> tunnelEndOf(bool vpn, std::uint32_t state, std::uint32_t reason);

// A reason of either kind in words ("the VPN service failed to start"); the
// two enumerations share their values up to 11.
std::string networkManagerReasonText(bool vpn, std::uint32_t reason);

}  // namespace quilmare
