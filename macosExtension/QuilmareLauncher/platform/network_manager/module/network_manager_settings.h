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

// The profile holds the tunnel settings under their own names, each of a
// fixed kind: "port" an integer (in decimal), "allowInsecure" a boolean
// ("true"/"false"), every other a text. The credentials (kCredentialKeys) sit
// in vpn.secrets, never in vpn.data, and vpn.data holds each one's secret
// flags, "<credential>-flags" (NetworkManager's NMSettingSecretFlags, in
// decimal). The server address is the setting "address".
inline constexpr std::string_view kFlagsSuffix = "-flags";

// The connection that stores `manager` under `uuid` as the own profile of the
// user `userName`: described by its localized description, of type "vpn",
// never connected by itself. vpn.data holds the settings that are not
// credentials and each credential's flags, "0" (a secret that the system
// stores); vpn.secrets each credential present, also when empty. An error
// when there is no protocol configuration, a setting is not one of the
// profile's or not of its kind, or the server address is not the setting
// "address"; the error never quotes a value.
Result<NetworkManagerConnection> encodeNetworkManagerConnection(const TunnelProviderManager& manager,
                                                                std::string_view uuid, std::string_view userName);

// `saved` (as encodeNetworkManagerConnection gives it) as it is to replace the
// stored profile `stored`: the settings of `saved` in place of the stored
// ones (a stored setting that `saved` lacks goes), and what else the user set
// kept. vpn.data keeps every stored entry
// (other entries, each credential's flags) but those an earlier version kept
// of its own ("quilmare.kind.<key>", "quilmare.server-address"); a credential
// without stored flags takes those of `saved`. vpn.secrets holds only the
// credentials that NetworkManager is to store by their flags: one that the
// user's agent keeps, that is never saved or that is not required stays out
// of the system's files.
NetworkManagerConnection mergeNetworkManagerConnection(const NetworkManagerConnection& stored,
                                                       const NetworkManagerConnection& saved);

// The secret flags of `credential` in `data`: 0 when there are none or they
// do not read as a number, as NetworkManager takes them.
std::uint32_t secretFlagsOf(const std::map<std::string, std::string>& data, std::string_view credential);

// Of `credentials`, those that a profile whose vpn.data is `data` leaves out
// of NetworkManager's store by their flags: what the user's agents answer.
std::map<std::string, std::string> secretsLeftToAgents(const std::map<std::string, std::string>& data,
                                                       const std::map<std::string, std::string>& credentials);

// Whether NetworkManager keeps a secret of `flags` in its own store: only
// one of no flags at all (its keyfiles leave out a secret that is not
// required, too).
constexpr bool systemStores(std::uint32_t flags) { return flags == 0; }

// The configuration that `connection` (with the secrets it came with, if
// any) stores, identified by its uuid: each setting present, of its kind, the
// credentials from the secrets alone. Other vpn.data entries are not the
// settings' and stay out. An error naming the key, never the value, when a
// setting does not read as its kind: a port outside the signed 64-bit range
// or not in plain decimal, an allowInsecure other than "true" or "false".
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
