#pragma once

#include <optional>
#include <string_view>

#include "tunnel/tunnel_turns.h"

namespace quilmare {

enum class ControlCommand { start, stop };

// The command that the bytes of a connection carry: "start" or "stop" in
// UTF-8, in any case, with white space and newlines around it; none for
// anything else.
std::optional<ControlCommand> recognizeCommand(std::string_view bytes);

// Reads one command from the connection `fd` (its first 256 bytes, for at
// most 5 seconds), takes a start or a stop of the tunnel among `turns`, then reads
// and drops the rest until the client ends its side or those 5 seconds are
// up. Writes nothing back and leaves `fd` open.
void handleClient(int fd, TunnelTurns& turns);

}  // namespace quilmare
