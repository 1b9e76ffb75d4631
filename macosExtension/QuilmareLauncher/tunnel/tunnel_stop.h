// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/error.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare {

// On the control thread: has `worker` carry out a stop: it asks the service
// for every saved VPN configuration and stops the tunnel of each one
// described exactly "Quilmare", in the service's order. Returns once the stop
// is taken; reports nothing on any path of the stop. An error when the
// worker cannot take it.
Status takeStop(TunnelWorker& worker);

}  // namespace quilmare
