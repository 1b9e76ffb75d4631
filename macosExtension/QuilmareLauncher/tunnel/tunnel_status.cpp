// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_status.h"

#include <future>
#include <memory>
#include <utility>

#include "tunnel/own_configuration.h"

namespace quilmare {

namespace {

// The answer as the service and `outcomes` tell it now.
Result<std::string> answer(VpnConfigurationService& service, const LastStartFailure& outcomes) {
  const Result<VpnConfigurationList> listing = service.loadAllFromPreferences();
  if (!listing) return listing.error();
  VpnConnectionStatus state = VpnConnectionStatus::invalid;
  if (const TunnelProviderManager* own = findOwnConfiguration(listing->configurations)) {
    const Result<VpnConnectionStatus> told = service.status(*own);
    if (!told) return told.error();
    state = *told;
  } else if (!listing->complete) {
    // A list that is not complete may lack it: no answer rather than a wrong one.
    return listing->complete.error();
  }
  std::string text(connectionStatusWord(state));
  text += '\n';
  if (const std::optional<std::string> line = outcomes.line()) text.append(*line).append("\n");
  return text;
}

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

Result<std::string> tunnelStatus(TunnelWorker& worker, const LastStartFailure& outcomes,
                                 std::chrono::steady_clock::time_point deadline) {
  // Held by the request alone, which may outlive this wait: a request dropped
  // unrun breaks the promise, which ends the wait.
  auto told = std::make_shared<std::promise<Result<std::string>>>();
  std::future<Result<std::string>> answered = told->get_future();
  const Result<std::uint64_t> ticket =
      worker.take(TunnelRequestKind::status, [told = std::move(told), &outcomes](VpnConfigurationService& service) {
        told->set_value(answer(service, outcomes));
      });
  if (!ticket) return ticket.error();
  if (answered.wait_until(deadline) != std::future_status::ready) {
    worker.withdraw(*ticket);
    return Error("the VPN configuration service did not answer in time");
  }
  try {
    return answered.get();
  } catch (const std::future_error&) {
    // The request was dropped unanswered.
    return Error("the status was dropped");
  }
}

}  // namespace quilmare
