// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tunnel/tunnel_outcomes.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare {

// On the control thread: reads the tunnel settings and, when there are any,
// has `worker` carry out a start: it asks the service for its
// configurations, gives the first one described exactly "Quilmare" for this
// build's provider the protocol built from the settings (a new configuration
// when the list holds none and is complete), has the service save it, load it
// back and start its tunnel. Returns once the start is taken (at once without
// settings); a failure of the listing (when it leaves no configuration of its
// own), the save, the load or the start is one line on standard error. Every
// outcome is kept in `outcomes`: a failure with its line, the want of
// settings (silent) as "settings error: <why>", and a tunnel started. An
// error when the worker cannot take it.
Status takeStart(TunnelWorker& worker, TunnelOutcomes& outcomes);

}  // namespace quilmare
