// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vpn_configuration_service.h"
#include "tunnel/last_start_failure.h"
#include "tunnel/tunnel_turns.h"

namespace quilmare {

// The word by which the application knows `status`: "invalid",
// "disconnected", "connecting", "connected", "reasserting" or
// "disconnecting".
std::string_view connectionStatusWord(VpnConnectionStatus status);

// Takes a status among `turns` and waits for its answer until `deadline`.
// With its turn, it asks the service for its configurations and for the state
// of the tunnel of the one that a start would use. The answer: that state's
// word ("invalid" when there is no such configuration) and "\n", then, when
// `outcomes` holds a failure to tell, its line and "\n". None when the
// deadline comes first (the status is then withdrawn if it still waits), the
// service cannot tell, or the request is dropped.
std::optional<std::string> tunnelStatus(TunnelTurns& turns, const LastStartFailure& outcomes,
                                        std::chrono::steady_clock::time_point deadline);

}  // namespace quilmare
