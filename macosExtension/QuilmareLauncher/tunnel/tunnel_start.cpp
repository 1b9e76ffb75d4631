#include "tunnel/tunnel_start.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/standard_error.h"
#include "tunnel/tunnel_config.h"
#include "tunnel/tunnel_turns.h"

namespace quilmare {

namespace {

// The packet-tunnel provider extension, named by the build.
constexpr std::string_view tunnelBundleId = QUILMARE_TUNNEL_BUNDLE_ID;

// Ends a start with its one line on standard error, and passes the turn.
void endWithFailure(std::string_view operation, const Error& error) {
  try {
    std::string line = "Quilmare Launcher: ";
    line.append(operation).append(" error: ").append(error.description()).append("\n");
    writeErrorLine(line);
  } catch (...) {
    // No memory for the line: the failure goes unreported, the turn passes all the same.
  }
  passTurn();
}

void startLoaded(VpnConfigurationService& service, const TunnelProviderManager& manager) {
  const Status started = service.startVPNTunnel(manager);
  if (!started) return endWithFailure("startVPNTunnel", started.error());
  passTurn();
}

// The first configuration that an earlier start made: described exactly
// "Quilmare", for this provider.
TunnelProviderManagerPtr findOwnConfiguration(const std::vector<TunnelProviderManagerPtr>& managers) {
  for (const TunnelProviderManagerPtr& manager : managers) {
    if (manager->localizedDescription == tunnelDescription && manager->protocolConfiguration &&
        manager->protocolConfiguration->providerBundleIdentifier == tunnelBundleId) {
      return manager;
    }
  }
  return nullptr;
}

void saveLoadAndStart(VpnConfigurationService& service, TunnelProviderManagerPtr manager) {
  service.saveToPreferences(manager, [&service, manager](std::optional<Error> saveError) {
    if (saveError) return endWithFailure("saveToPreferences", *saveError);
    stepInTurn([&service, &manager] {
      service.loadFromPreferences(manager, [&service, manager](std::optional<Error> loadError) {
        if (loadError) return endWithFailure("loadFromPreferences", *loadError);
        stepInTurn([&service, &manager] { startLoaded(service, *manager); });
      });
    });
  });
}

// Lists the configurations and starts the tunnel of this process's own, made
// anew when there is none.
void listAndStart(VpnConfigurationService& service, TunnelProviderProtocol protocol) {
  service.loadAllFromPreferences([&service, protocol = std::move(protocol)](
                                     std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                     std::optional<Error>) mutable {
    stepInTurn([&] {
      // One configuration serves every start, not one more per start.
      TunnelProviderManagerPtr manager = managers ? findOwnConfiguration(*managers) : nullptr;
      if (!manager) {
        manager = std::make_shared<TunnelProviderManager>();
        manager->localizedDescription = std::string(tunnelDescription);
      }
      manager->protocolConfiguration = std::move(protocol);
      saveLoadAndStart(service, std::move(manager));
    });
  });
}

}  // namespace

void startTunnel(VpnConfigurationService& service) {
  const std::optional<TunnelConfig> config = readTunnelConfig();
  if (!config) return;

  TunnelProviderProtocol protocol;
  protocol.providerBundleIdentifier = std::string(tunnelBundleId);
  protocol.providerConfiguration = makeProviderConfiguration(*config);
  protocol.serverAddress = config->address;

  // The service outlives every request; the completions hold what they use.
  takeTurn([&service, protocol = std::move(protocol)] { listAndStart(service, protocol); });
}

}  // namespace quilmare
