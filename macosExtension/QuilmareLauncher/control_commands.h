// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

#include "platform/descriptor.h"
#include "tunnel/status_board.h"
#include "tunnel/tunnel_outcomes.h"
#include "tunnel/tunnel_worker.h"
#include "watch_server.h"

namespace quilmare {

enum class ControlCommand { start, stop, status, watch };

// The command that the bytes of a connection carry: "start", "stop",
// "status" or "watch" in UTF-8, in any case, with white space and newlines
// around it; none for anything else.
std::optional<ControlCommand> recognizeCommand(std::string_view bytes);

// What the control commands act on: the worker that carries out the tunnel
// requests, what the application is told of them, the status answers as the
// worker tells them, and the connections that follow those.
struct TunnelControl {
  TunnelWorker& worker;
  TunnelOutcomes& outcomes;
  StatusBoard& board;
  WatchServer& followers;
};

// Reads one command from `connection` (its first 256 bytes, for at most 5
// seconds) and has the worker carry out a start, a stop or a status of the
// tunnel. For a status, writes its answer back (within those 5 seconds, or
// "unknown" and why), without waiting for the client to read it; nothing
// otherwise. For a watch, the same answer and an empty line, and then
// hands `connection` to the followers (or, when it cannot be one, closes
// it). Then reads and drops the rest until the client ends its side or those
// 5 seconds are up. A command the worker cannot take is dropped with one
// line on standard error.
void handleClient(Descriptor& connection, TunnelControl& control);

}  // namespace quilmare
