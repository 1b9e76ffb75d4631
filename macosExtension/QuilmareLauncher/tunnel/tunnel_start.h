#pragma once

#include <string_view>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The description of every VPN configuration that tunnel start creates, by
// which tunnel stop finds them again.
inline constexpr std::string_view tunnelDescription = "Quilmare";

// Reads the tunnel settings and, when there are any, has `service` save a new
// VPN configuration built from them, load it back and start its tunnel.
// Returns once the save is asked for (at once without settings); each failure
// along the way is one line on standard error.
void startTunnel(VpnConfigurationService& service);

}  // namespace quilmare
