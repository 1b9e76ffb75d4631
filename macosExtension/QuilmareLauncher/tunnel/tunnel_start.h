#pragma once

#include <string_view>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The description of every VPN configuration that tunnel start creates, by
// which it and tunnel stop find them again.
inline constexpr std::string_view tunnelDescription = "Quilmare";

// Reads the tunnel settings and, when there are any, asks `service` for its
// configurations and gives the first one described exactly "Quilmare" for
// this build's provider the protocol built from them (a new configuration
// when there is none, or no list); then has `service` save it, load it back
// and start its tunnel. It takes its turn among the tunnel requests
// (tunnel/tunnel_turns.h). Returns once the listing is asked for, or queued
// behind the request that has the turn (at once without settings); a failure
// of the save, the load or the start is one line on standard error.
void startTunnel(VpnConfigurationService& service);

}  // namespace quilmare
