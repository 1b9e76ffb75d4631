#pragma once

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// Asks `service` for every saved VPN configuration and, when it gives them,
// stops the tunnel of each one described exactly "Quilmare", in the service's
// order. It takes its turn among the tunnel requests (tunnel/tunnel_turns.h),
// so it acts after a start taken before it has ended. Returns at once, the
// listing asked for or queued; reports nothing on any path.
void stopTunnel(VpnConfigurationService& service);

}  // namespace quilmare
