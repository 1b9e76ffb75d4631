// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tunnel/tunnel_turns.h"

namespace quilmare {

// Takes a stop among `turns`. With its turn, it asks the service for every
// saved VPN configuration and, when it gives them, stops the tunnel of each
// one described exactly "Quilmare", in the service's order. Returns once the
// stop is taken; reports nothing on any path.
void stopTunnel(TunnelTurns& turns);

}  // namespace quilmare
