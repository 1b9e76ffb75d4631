// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_reasons.h"

#include "platform/network_manager/module/network_manager_settings.h"

namespace quilmare {

namespace {

// NMVpnConnectionStateReason and NMActiveConnectionStateReason.
constexpr std::uint32_t kReasonUserDisconnected = 2;

// Their texts, by value; the VPN's end at 11, the active connection's at 14.
constexpr const char* kReasons[] = {
    "for a reason NetworkManager does not know",     // 0 UNKNOWN
    "for no reason NetworkManager gave",             // 1 NONE
    "the user disconnected it",                      // 2 USER_DISCONNECTED
    "the device it ran over was disconnected",       // 3 DEVICE_DISCONNECTED
    "the VPN service stopped",                       // 4 SERVICE_STOPPED
    "the VPN service's IP configuration was invalid",  // 5 IP_CONFIG_INVALID
    "connecting took too long",                      // 6 CONNECT_TIMEOUT
    "the VPN service did not start in time",         // 7 SERVICE_START_TIMEOUT
    "the VPN service failed to start",               // 8 SERVICE_START_FAILED
    "no valid secrets were given",                   // 9 NO_SECRETS
    "the login failed",                              // 10 LOGIN_FAILED
    "its profile was deleted",                       // 11 CONNECTION_REMOVED
    "a connection it depends on failed",             // 12 DEPENDENCY_FAILED
    "its device could not be made",                  // 13 DEVICE_REALIZE_FAILED
    "its device was removed",                        // 14 DEVICE_REMOVED
};

// The last reason of each enumeration, used as the bound when indexing kReasons. The larger must
// not pass the table's last index, 14, so a text added for a newer reason needs its bound raised
// too.
constexpr std::uint32_t kLastVpnReason = 11;
constexpr std::uint32_t kLastActiveReason = 14;

}  // namespace

std::string networkManagerReasonText(bool vpn, std::uint32_t reason) {
  // The same number can be known to one kind only: 12 is "a connection it depends on failed" for
  // an active connection, but for a VPN it is past 11 and gets the numbered text.
  if (reason <= (vpn ? kLastVpnReason : kLastActiveReason)) return kReasons[reason];
  return "for a reason of NetworkManager's numbered " + std::to_string(reason);
}

std::optional<std::string> tunnelEndOf(bool vpn, std::uint32_t state, std::uint32_t reason) {
  // Checked before the state, so that an end the user asked for gives nothing, whichever kind and
  // state announce it. Both enumerations use 2 for it.
  if (reason == kReasonUserDisconnected) return std::nullopt;
  const std::string why = networkManagerReasonText(vpn, reason);
  if (vpn && state == kVpnFailed) return "the tunnel failed: " + why;
  // The two kinds number their states separately, so a state means something only together with
  // vpn. An active connection has no failed text: its end reads as disconnected whatever the
  // reason.
  if ((vpn && state == kVpnDisconnected) || (!vpn && state == kActiveDeactivated)) {
    return "the tunnel was disconnected: " + why;
  }
  return std::nullopt;
}

}  // namespace quilmare
