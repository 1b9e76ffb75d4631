// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

#include "platform/descriptor.h"
#include "status_followers.h"
#include "tunnel/tunnel_requests.h"

namespace quilmare {

enum class ControlCommand { start, stop, status, watch };

// The command that the bytes of a connection carry: "start", "stop",
// "status" or "watch" in UTF-8, in any case, with white space and newlines
// around it; none for anything else.
std::optional<ControlCommand> recognizeCommand(std::string_view bytes);

// On the control thread: reads one command from `connection` (its first 256
// bytes, for at most 5 seconds) and has `requests` take a start, a stop or a
// status of the tunnel. For a status, writes its answer back (within those 5 seconds, or
// "unknown" and why), without waiting for the client to read it; nothing
// otherwise. For a watch, the same answer and an empty line, and then
// hands `connection` to `followers` (or, when it cannot be one, closes
// it). Then reads and drops the rest until the client ends its side or those
// 5 seconds are up. A command the worker cannot take is dropped with one
// line on standard error.
void handleClient(Descriptor& connection, TunnelRequests& requests, StatusFollowers& followers);

}  // namespace quilmare
