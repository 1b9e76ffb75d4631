// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_status.h"

#include <future>
#include <memory>
#include <utility>

#include "platform/one_line.h"
#include "platform/standard_error.h"
#include "tunnel/own_configuration.h"

namespace quilmare {

namespace {

// Each tunnel end in `changes` told once on standard error and kept in `outcomes`.
void tellEnds(const ServiceChanges& changes, TunnelOutcomes& outcomes) {
  for (const std::string& how : changes.ended) {
    writeLauncherLine(how);
    outcomes.tunnelEnded(how);
  }
}

// The state of the tunnel of `manager` and the tunnel ends the service took
// in while it answered: an answer may have it take in what was announced
// (NetworkManager's announcements up to a round trip), and the state told
// then comes with the end that led to it. While what it took in after an
// answer may have changed the state (a provider it found ended), the state
// is asked again: each time only when something came in since the last.
Result<VpnConnectionStatus> stateWithEnds(VpnConfigurationService& service, const TunnelProviderManager& manager,
                                          TunnelOutcomes& outcomes) {
  for (;;) {
    Result<VpnConnectionStatus> told = service.status(manager);
    if (!told) return told;
    const ServiceChanges taken = service.takeEvents();
    tellEnds(taken, outcomes);
    if (!taken.changed) return told;
  }
}

// The state of the tunnel a start would use and the line to tell, or why
// the service cannot tell.
Result<std::string> statusAnswer(VpnConfigurationService& service, TunnelOutcomes& outcomes) {
  const Result<VpnConfigurationList> listing = service.loadAllFromPreferences();
  if (!listing) return listing.error();
  VpnConnectionStatus state = VpnConnectionStatus::invalid;
  if (const TunnelProviderManager* own = findOwnConfiguration(listing->configurations)) {
    const Result<VpnConnectionStatus> told = stateWithEnds(service, *own, outcomes);
    if (!told) return told.error();
    state = *told;
  } else if (!listing->complete) {
    // A list that is not complete may lack it: unknown rather than wrong.
    return listing->complete.error();
  }
  std::string text(connectionStatusWord(state));
  text += '\n';
  if (const std::optional<std::string> line = outcomes.line()) text.append(*line).append("\n");
  return text;
}

// Its reason, from outside, written as every line that leaves the launcher.
std::string unknownAnswer(const Error& why) { return "unknown\n" + oneLine("status error: " + why.description()) + "\n"; }

}  // namespace

std::string_view connectionStatusWord(VpnConnectionStatus status) {
  switch (status) {
    case VpnConnectionStatus::invalid:
      return "invalid";
    case VpnConnectionStatus::disconnected:
      return "disconnected";
    case VpnConnectionStatus::connecting:
      return "connecting";
    case VpnConnectionStatus::connected:
      return "connected";
    case VpnConnectionStatus::reasserting:
      return "reasserting";
    case VpnConnectionStatus::disconnecting:
      return "disconnecting";
  }
  return "invalid";
}

StatusBoard::Posted postStatus(VpnConfigurationService& service, TunnelOutcomes& outcomes, StatusBoard& board) {
  Result<std::string> told = statusAnswer(service, outcomes);
  return board.post(told ? std::move(*told) : unknownAnswer(told.error()));
}

StatusBoard::Posted takeStatus(TunnelWorker& worker, TunnelOutcomes& outcomes, StatusBoard& board,
                               std::chrono::steady_clock::time_point deadline) {
  // Held by the request alone, which may outlive this wait: a request dropped
  // unrun breaks the promise, which ends the wait.
  auto told = std::make_shared<std::promise<StatusBoard::Posted>>();
  std::future<StatusBoard::Posted> answered = told->get_future();
  const Result<std::uint64_t> ticket = worker.take(
      TunnelRequestKind::status, [told = std::move(told), &outcomes, &board](VpnConfigurationService& service) {
        told->set_value(postStatus(service, outcomes, board));
      });
  if (!ticket) return {0, unknownAnswer(ticket.error())};
  const auto waited = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  if (answered.wait_until(deadline) != std::future_status::ready) {
    worker.withdraw(*ticket);
    return {0, unknownAnswer(Error("the VPN configuration service did not answer within " +
                             std::to_string(waited.count()) + " s"))};
  }
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return {0, unknownAnswer(Error("the status was dropped unanswered"))};
  }
}

void tellChanges(VpnConfigurationService& service, const ServiceChanges& changes, TunnelOutcomes& outcomes,
                 StatusBoard& board) {
  tellEnds(changes, outcomes);
  if (board.followed()) (void)postStatus(service, outcomes, board);
}

}  // namespace quilmare
