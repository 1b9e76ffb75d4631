// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include "platform/vpn_configuration_service.h"
#include "tunnel/last_start_failure.h"
#include "tunnel/tunnel_turns.h"

namespace quilmare {

// The configuration that a start gives its settings: the first of
// `managers` described exactly "Quilmare" for this build's provider; none
// when there is none.
TunnelProviderManagerPtr findOwnConfiguration(const std::vector<TunnelProviderManagerPtr>& managers);

// Reads the tunnel settings and, when there are any, takes a start among
// `turns`. With its turn, it asks the service for its configurations, gives
// the first one described exactly "Quilmare" for this build's provider the
// protocol built from the settings (a new configuration when the list holds
// none and came without an error), has the service save it, load it back and
// start its tunnel. Returns once the start is taken (at once without
// settings); a failure of the listing (when it leaves no configuration of its
// own), the save, the load or the start is one line on standard error. Every
// outcome is kept in `outcomes`: a failure with its line, the want of
// settings (silent) as "settings error: <why>", and a tunnel started.
void startTunnel(TunnelTurns& turns, LastStartFailure& outcomes);

}  // namespace quilmare
