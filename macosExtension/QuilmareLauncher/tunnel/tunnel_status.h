// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/vpn_configuration_service.h"
#include "tunnel/status_board.h"
#include "tunnel/tunnel_outcomes.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare {

// The word by which the application knows `status`: "invalid",
// "disconnected", "connecting", "connected", "reasserting" or
// "disconnecting".
std::string_view connectionStatusWord(VpnConnectionStatus status);

// On the worker's thread: the status answer as the service and `outcomes`
// tell it now, posted on `board`: the state of the tunnel of the
// configuration that a start would use ("invalid" when there is none) and
// "\n", then, when `outcomes` holds a line to tell, that line and "\n". A
// tunnel end that the service took in while it answered is told and kept as
// tellChanges does, and so comes with the state it led to. When the service
// cannot tell, "unknown\n" and "status error: <why>\n".
StatusBoard::Posted postStatus(VpnConfigurationService& service, TunnelOutcomes& outcomes, StatusBoard& board);

// On the control thread: has `worker` tell the status (as postStatus does,
// after the requests taken before it), and waits for its answer until
// `deadline`. When none comes by then (the status is then withdrawn if it
// still waits), the answer is "unknown\n" and why: "status error: the VPN
// configuration service did not answer within <n> s\n". The answer as
// posted on `board`, with its number.
StatusBoard::Posted takeStatus(TunnelWorker& worker, TunnelOutcomes& outcomes, StatusBoard& board,
                               std::chrono::steady_clock::time_point deadline);

// On the worker's thread, when its service may have changed (`changes` holds
// a change or an end): each tunnel that ended by itself is told once, as one
// line on standard error, and kept in `outcomes`; when anyone follows
// `board`, the status is posted there.
void tellChanges(VpnConfigurationService& service, const ServiceChanges& changes, TunnelOutcomes& outcomes,
                 StatusBoard& board);

}  // namespace quilmare
