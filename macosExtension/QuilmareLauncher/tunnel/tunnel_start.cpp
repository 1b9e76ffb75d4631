// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_start.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/standard_error.h"
#include "tunnel/app_identity.h"
#include "tunnel/own_configuration.h"
#include "tunnel/tunnel_config.h"

namespace quilmare {

namespace {

// A start's road on the worker, step by step; the step that fails ends it,
// and its error is "<operation> error: <why>".
class Start {
 public:
  Status run(VpnConfigurationService& service, TunnelProviderProtocol protocol) {
    step_ = "loadAllFromPreferences";
    Result<VpnConfigurationList> listing = service.loadAllFromPreferences();
    // One configuration serves every start, not one more per start. A list
    // that is not complete may lack it: a new one then could be its second copy.
    const TunnelProviderManager* own = listing ? findOwnConfiguration(listing->configurations) : nullptr;
    TunnelProviderManager manager;
    if (own) {
      manager = *own;
    } else if (!listing) {
      return failed(listing.error());
    } else if (!listing->complete) {
      return failed(listing->complete.error());
    } else {
      manager.localizedDescription = std::string(tunnelDescription);
    }
    manager.protocolConfiguration = std::move(protocol);

    step_ = "saveToPreferences";
    if (Status saved = service.saveToPreferences(manager); !saved) return failed(saved.error());
    step_ = "loadFromPreferences";
    if (Status loaded = service.loadFromPreferences(manager); !loaded) return failed(loaded.error());
    step_ = "startVPNTunnel";
    if (Status started = service.startVPNTunnel(manager); !started) return failed(started.error());
    return {};
  }

  // `error` as the failure of the step under way.
  Error failed(const Error& error) const { return Error(std::string(step_) + " error: " + error.description()); }

 private:
  std::string_view step_;
};

// Carries out start `number` of `protocol` and keeps its outcome: a failure
// is its one line on standard error, kept for the application without its
// prefix and newline.
void carryOutStart(VpnConfigurationService& service, TunnelProviderProtocol protocol, TunnelOutcomes& outcomes,
                   std::uint64_t number) {
  Start start;
  Status outcome;
  try {
    outcome = start.run(service, std::move(protocol));
  } catch (const std::exception& thrown) {
    // No memory, most likely: the start ends in the step it was in, told as
    // any other failure.
    outcome = start.failed(failedUnexpectedly(thrown));
  }
  if (outcome) return outcomes.started(number);
  std::string line = outcome.error().description();
  writeLauncherLine(line);
  outcomes.failed(number, std::move(line));
}

}  // namespace

Status startTunnel(TunnelWorker& worker, TunnelOutcomes& outcomes) {
  const std::uint64_t number = outcomes.taken();
  Result<TunnelConfig> config = readTunnelConfig();
  if (!config) {
    outcomes.failed(number, "settings error: " + config.error().description());
    return {};
  }

  TunnelProviderProtocol protocol;
  protocol.providerBundleIdentifier = std::string(tunnelBundleId);
  protocol.providerConfiguration = makeProviderConfiguration(*config);
  protocol.serverAddress = config->address;

  Result<std::uint64_t> taken = worker.take(
      TunnelRequestKind::start, [protocol = std::move(protocol), &outcomes, number](VpnConfigurationService& service) mutable {
        carryOutStart(service, std::move(protocol), outcomes, number);
      });
  if (!taken) return taken.error();
  return {};
}

}  // namespace quilmare
