// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"
#include "tunnel/last_start_failure.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare {

// The word by which the application knows `status`: "invalid",
// "disconnected", "connecting", "connected", "reasserting" or
// "disconnecting".
std::string_view connectionStatusWord(VpnConnectionStatus status);

// Has `worker` tell the status, and waits for its answer until `deadline`.
// It asks the service for its configurations and for the state of the tunnel
// of the one that a start would use. The answer: that state's word
// ("invalid" when there is no such configuration) and "\n", then, when
// `outcomes` holds a failure to tell, its line and "\n". An error when the
// service cannot tell, the deadline comes first (the status is then
// withdrawn if it still waits), or the worker drops or cannot take it.
Result<std::string> tunnelStatus(TunnelWorker& worker, const LastStartFailure& outcomes,
                                 std::chrono::steady_clock::time_point deadline);

}  // namespace quilmare
