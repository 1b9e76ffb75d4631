#pragma once

#include "tunnel/tunnel_turns.h"

namespace quilmare {

// Reads the tunnel settings and, when there are any, takes a start among
// `turns`. With its turn, it asks the service for its configurations, gives
// the first one described exactly "Quilmare" for this build's provider the
// protocol built from the settings (a new configuration when the list holds
// none and came without an error), has the service save it, load it back and
// start its tunnel. Returns once the start is taken (at once without
// settings); a failure of the listing (when it leaves no configuration of its
// own), the save, the load or the start is one line on standard error.
void startTunnel(TunnelTurns& turns);

}  // namespace quilmare
