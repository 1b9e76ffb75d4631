#include "tunnel/tunnel_start.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/standard_error.h"
#include "tunnel/tunnel_config.h"

namespace quilmare {

namespace {

// The packet-tunnel provider extension, named by the build.
constexpr std::string_view tunnelBundleId = QUILMARE_TUNNEL_BUNDLE_ID;

void reportFailure(std::string_view operation, const Error& error) {
  std::string line = "Quilmare Launcher: ";
  line.append(operation).append(" error: ").append(error.description()).append("\n");
  writeErrorLine(line);
}

void startLoaded(VpnConfigurationService& service, const TunnelProviderManager& manager) {
  const Status started = service.startVPNTunnel(manager);
  if (!started) reportFailure("startVPNTunnel", started.error());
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
    if (saveError) {
      reportFailure("saveToPreferences", *saveError);
      return;
    }
    service.loadFromPreferences(manager, [&service, manager](std::optional<Error> loadError) {
      if (loadError) {
        reportFailure("loadFromPreferences", *loadError);
        return;
      }
      startLoaded(service, *manager);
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
  service.loadAllFromPreferences([&service, protocol = std::move(protocol)](
                                     std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                     std::optional<Error>) mutable {
    // One configuration serves every start, not one more per start.
    TunnelProviderManagerPtr manager = managers ? findOwnConfiguration(*managers) : nullptr;
    if (!manager) {
      manager = std::make_shared<TunnelProviderManager>();
      manager->localizedDescription = std::string(tunnelDescription);
    }
    manager->protocolConfiguration = std::move(protocol);
    saveLoadAndStart(service, std::move(manager));
  });
}

}  // namespace quilmare
