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

// A start's road on the worker, step by step; the step that fails ends it
// with the service's error as it came, and step() tells which step it was.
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
      return listing.error();
    } else if (!listing->complete) {
      return listing->complete.error();
    } else {
      manager.localizedDescription = std::string(tunnelDescription);
    }
    manager.protocolConfiguration = std::move(protocol);

    step_ = "saveToPreferences";
    if (Status saved = service.saveToPreferences(manager); !saved) return saved;
    step_ = "loadFromPreferences";
    if (Status loaded = service.loadFromPreferences(manager); !loaded) return loaded;
    step_ = "startVPNTunnel";
    return service.startVPNTunnel(manager);
  }

  // The step under way, or the one that failed.
  std::string_view step() const { return step_; }

 private:
  std::string_view step_;
};

// On the worker's thread: saves, loads and starts the configuration of start
// `number` with `protocol`, and keeps the outcome. A failure is one line on
// standard error, "<step> error: <why>", kept for the application without
// its prefix and newline.
void saveLoadAndStart(VpnConfigurationService& service, TunnelProviderProtocol protocol, TunnelOutcomes& outcomes,
                      std::uint64_t number) {
  Start start;
  Status outcome;
  try {
    outcome = start.run(service, std::move(protocol));
  } catch (const std::exception& thrown) {
    // No memory, most likely: the start ends in the step it was in, told as
    // any other failure.
    outcome = failedUnexpectedly(thrown);
  }
  if (outcome) return outcomes.started(number);
  // The error's parts end here, in the line that shows them.
  std::string line = std::string(start.step()) + " error: " + outcome.error().description();
  writeLauncherLine(line);
  outcomes.failed(number, std::move(line));
}

}  // namespace

Status takeStart(TunnelWorker& worker, TunnelOutcomes& outcomes) {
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
        saveLoadAndStart(service, std::move(protocol), outcomes, number);
      });
  if (!taken) return taken.error();
  return {};
}

}  // namespace quilmare
