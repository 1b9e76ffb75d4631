// SPDX-License-Identifier: Apache-2.0
#pragma once

// The D-Bus names of NetworkManager and of the bus daemon that the module
// speaks to: services, object paths, interfaces and error names, each spelt
// once.

namespace quilmare {

inline constexpr char kNetworkManagerService[] = "org.freedesktop.NetworkManager";
inline constexpr char kNetworkManagerPath[] = "/org/freedesktop/NetworkManager";
// The prefix of every error NetworkManager itself answers with.
inline constexpr char kNetworkManagerErrorPrefix[] = "org.freedesktop.NetworkManager.";

inline constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
inline constexpr char kSettingsInterface[] = "org.freedesktop.NetworkManager.Settings";
inline constexpr char kConnectionInterface[] = "org.freedesktop.NetworkManager.Settings.Connection";
// What GetSettings answers a caller whom the profile's permissions leave out.
inline constexpr char kSettingsPermissionDenied[] = "org.freedesktop.NetworkManager.Settings.PermissionDenied";

// Active connections lie under this path.
inline constexpr char kActivePath[] = "/org/freedesktop/NetworkManager/ActiveConnection";
inline constexpr char kActiveInterface[] = "org.freedesktop.NetworkManager.Connection.Active";
inline constexpr char kVpnConnectionInterface[] = "org.freedesktop.NetworkManager.VPN.Connection";

inline constexpr char kAgentManagerPath[] = "/org/freedesktop/NetworkManager/AgentManager";
inline constexpr char kAgentManagerInterface[] = "org.freedesktop.NetworkManager.AgentManager";
// Where a secret agent serves its interface.
inline constexpr char kAgentPath[] = "/org/freedesktop/NetworkManager/SecretAgent";
inline constexpr char kAgentInterface[] = "org.freedesktop.NetworkManager.SecretAgent";
inline constexpr char kAgentNoSecrets[] = "org.freedesktop.NetworkManager.SecretAgent.NoSecrets";
inline constexpr char kAgentPermissionDenied[] = "org.freedesktop.NetworkManager.SecretAgent.PermissionDenied";
inline constexpr char kAgentFailed[] = "org.freedesktop.NetworkManager.SecretAgent.Failed";

inline constexpr char kBusService[] = "org.freedesktop.DBus";
inline constexpr char kBusPath[] = "/org/freedesktop/DBus";
inline constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
// What the bus answers a call of an object or a method that is not there.
inline constexpr char kDBusUnknownObject[] = "org.freedesktop.DBus.Error.UnknownObject";
inline constexpr char kDBusUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";

}  // namespace quilmare
