// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_names.h"
#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The parts of a NetworkManager connection's settings that a VPN
// configuration lives in, in plain types: the "connection" setting and the
// "vpn" setting.
struct NetworkManagerConnection {
  std::string id;                        // connection.id
  std::string uuid;                      // connection.uuid
  std::string type;                      // connection.type
  bool autoconnect = false;              // connection.autoconnect
  std::vector<std::string> permissions;  // connection.permissions
  std::string serviceType;               // vpn.service-type
  std::map<std::string, std::string> data;     // vpn.data
  std::map<std::string, std::string> secrets;  // vpn.secrets

  bool operator==(const NetworkManagerConnection&) const = default;
};

// The provider configuration's credentials (kCredentialKeys) are kept in
// vpn.secrets, never in vpn.data.

// vpn.data entries of our own, beside the provider configuration's own keys:
//   "quilmare.server-address"   the protocol's server address;
//   "quilmare.kind.<key>"       the kind of entry <key> (in vpn.data or
//                               vpn.secrets): "text", "integer" or "boolean".
// Every other vpn.data entry but "<credential>-flags" is an entry of the
// provider configuration.
inline constexpr std::string_view kServerAddressKey = "quilmare.server-address";
inline constexpr std::string_view kKindKeyPrefix = "quilmare.kind.";

// The connection that stores `manager` under `uuid` as the own profile of the
// user `userName`: described by its localized description, of type "vpn",
// never connected by itself. Texts go unchanged, integers in decimal,
// booleans as "true"/"false". Each credential present goes to the secrets,
// also when empty, with "<key>-flags" = "0" in the data (a secret that the
// system stores). An error when there is no protocol configuration, or a key
// would be taken for one of our own entries or for a secret's flags (it
// starts "quilmare." or ends "-flags"); the error never quotes a value.
Result<NetworkManagerConnection> encodeNetworkManagerConnection(const TunnelProviderManager& manager,
                                                                std::string_view uuid, std::string_view userName);

// The configuration that `connection` (with the secrets it came with, if
// any) stores, identified by its uuid, each entry of the kind saved. An entry
// with no kind entry (a profile made by other tools) is a text; a kind entry
// without its entry is ignored. An error naming the key, never the value, when
// an entry does not read as its kind: an integer outside the signed 64-bit
// range or not in plain decimal, a boolean other than "true" or "false", an
// unknown kind.
Result<TunnelProviderManager> decodeNetworkManagerConnection(const NetworkManagerConnection& connection);

// NetworkManager's states of an active connection (NMActiveConnectionState)
// and of a VPN connection (NMVpnConnectionState), as the bus gives them.
enum NetworkManagerActiveState : std::uint32_t {
  kActiveUnknown = 0,
  kActiveActivating = 1,
  kActiveActivated = 2,
  kActiveDeactivating = 3,
  kActiveDeactivated = 4,
};
enum NetworkManagerVpnState : std::uint32_t {
  kVpnUnknown = 0,
  kVpnPrepare = 1,
  kVpnNeedAuth = 2,
  kVpnConnect = 3,
  kVpnIpConfigGet = 4,
  kVpnActivated = 5,
  kVpnFailed = 6,
  kVpnDisconnected = 7,
};

// The state of a configuration's tunnel whose profile is active with
// `activeState` and, as a VPN, `vpnState` (unknown when not asked): going down
// is disconnecting, whatever the VPN's state; otherwise the VPN's state tells,
// and the active connection's own when that is unknown.
VpnConnectionStatus connectionStatusOf(std::uint32_t activeState, std::uint32_t vpnState);

}  // namespace quilmare
