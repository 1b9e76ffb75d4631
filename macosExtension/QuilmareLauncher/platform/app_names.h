// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

// The names of this application's files, environment variables and
// credentials, written once. They sit here, at the bottom, because the
// services below the launcher's logic use them as much as the logic does
// (tunnel/app_identity.h builds on them); the NetworkManager module, built
// apart and made through a C entry point, gets them from here too. The one
// name the build sets, the provider's bundle identifier, is handed down.
namespace quilmare {

// The data directory, below the home directory, which the JVM application
// shares; in it, the control socket and the tunnel settings that the JVM
// application writes.
inline constexpr char kDataDirectory[] = "Library/Application Support/Quilmare";
inline constexpr char kControlSocketName[] = "vpn-control.sock";
inline constexpr char kTunnelSettingsName[] = "vpn-tunnel-config.json";

// The local VPN configuration service's store, in the user's state directory.
inline constexpr char kLocalStoreName[] = "quilmare-vpn";

// The control socket's path, given to the JVM application.
inline constexpr char kSocketVariable[] = "QUILMARE_SOCKET";
// A configuration's identifier, given to the provider that the local service
// runs for it.
inline constexpr char kTunnelIdVariable[] = "QUILMARE_TUNNEL_ID";
// The choice of the VPN configuration service.
inline constexpr char kVpnServiceVariable[] = "QUILMARE_VPN_SERVICE";

// The provider configuration's credentials, under the names the tunnel
// settings give them: a service that can keep secrets apart keeps these.
inline constexpr char kUuidKey[] = "uuid";
inline constexpr char kPublicKeyKey[] = "publicKey";
inline constexpr char kShortIdKey[] = "shortId";
inline constexpr std::string_view kCredentialKeys[] = {kUuidKey, kPublicKeyKey, kShortIdKey};

}  // namespace quilmare
