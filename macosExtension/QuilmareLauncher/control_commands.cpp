// SPDX-License-Identifier: Apache-2.0
#include "control_commands.h"

#include <chrono>

#include "platform/standard_error.h"
#include "platform/text.h"
#include "platform/unix_socket.h"

namespace quilmare {

namespace {

constexpr std::size_t kCommandLimit = 256;
// Connections are served one at a time: a client that never ends its side
// holds up the others for this long at most.
constexpr std::chrono::seconds kReadDeadline{5};

}  // namespace

std::optional<ControlCommand> recognizeCommand(std::string_view bytes) {
  const std::optional<std::u32string> text = decodeUtf8(bytes);
  if (!text) return std::nullopt;
  const std::u32string_view word = trimmingWhitespaceAndNewlines(*text);
  if (lowerCasedEquals(word, "start")) return ControlCommand::start;
  if (lowerCasedEquals(word, "stop")) return ControlCommand::stop;
  if (lowerCasedEquals(word, "status")) return ControlCommand::status;
  if (lowerCasedEquals(word, "watch")) return ControlCommand::watch;
  return std::nullopt;
}

void handleClient(Descriptor& connection, TunnelRequests& requests, StatusFollowers& followers) {
  const int fd = connection.get();
  const auto deadline = std::chrono::steady_clock::now() + kReadDeadline;
  const Result<std::string> bytes = readUpTo(fd, kCommandLimit, deadline);
  if (!bytes) return;
  // Closing with bytes unread would reset the connection: the client must see
  // the end of the stream, however much it sent.
  const auto readToEnd = [&] {
    if (bytes->size() == kCommandLimit) (void)discardUntilEnd(fd, deadline);
  };
  const std::optional<ControlCommand> command = recognizeCommand(*bytes);
  Status taken;
  if (command == ControlCommand::start) {
    taken = requests.takeStart();
  } else if (command == ControlCommand::stop) {
    taken = requests.takeStop();
  } else if (command == ControlCommand::status || command == ControlCommand::watch) {
    const StatusBoard::Posted told = requests.takeStatus(deadline);
    // Whole or not at all: its lines are bounded, which a new connection's
    // buffer takes in one write. A client that does not read by the deadline
    // gets none of it.
    if (command == ControlCommand::status) {
      (void)sendWhole(fd, told.answer, deadline);
    } else {
      readToEnd();
      // A watch with no room gets its answer and one more empty line, which
      // tells it why it ends; clients that do not know it pass it over.
      if (!followers.takeFollower(connection, told)) (void)sendWithoutWaiting(fd, told.answer + "\n\n");
      return;
    }
  }
  if (!taken) writeLauncherLine("control command dropped");
  readToEnd();
}

}  // namespace quilmare
