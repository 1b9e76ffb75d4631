// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

#include "tunnel/last_start_failure.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare {

enum class ControlCommand { start, stop, status };

// The command that the bytes of a connection carry: "start", "stop" or
// "status" in UTF-8, in any case, with white space and newlines around it;
// none for anything else.
std::optional<ControlCommand> recognizeCommand(std::string_view bytes);

// Reads one command from the connection `fd` (its first 256 bytes, for at
// most 5 seconds) and has `worker` carry out a start, a stop or a status of
// the tunnel, the starts' outcomes kept in `outcomes`. For a status, writes
// its answer back when it comes within those 5 seconds, without waiting for
// the client to read it; nothing otherwise. Then reads and drops the rest
// until the client ends its side or those 5 seconds are up. Leaves `fd`
// open. A command the worker cannot take is dropped with one line on
// standard error.
void handleClient(int fd, TunnelWorker& worker, LastStartFailure& outcomes);

}  // namespace quilmare
