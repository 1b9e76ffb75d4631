#pragma once

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// Asks `service` for every saved VPN configuration and, when it gives them,
// stops the tunnel of each one described exactly "Quilmare", in the service's
// order. Returns at once; reports nothing on any path.
void stopTunnel(VpnConfigurationService& service);

}  // namespace quilmare
