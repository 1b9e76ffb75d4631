#include "tunnel/tunnel_start.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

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

}  // namespace

void startTunnel(VpnConfigurationService& service) {
  const std::optional<TunnelConfig> config = readTunnelConfig();
  if (!config) return;

  TunnelProviderProtocol protocol;
  protocol.providerBundleIdentifier = std::string(tunnelBundleId);
  protocol.providerConfiguration = makeProviderConfiguration(*config);
  protocol.serverAddress = config->address;

  auto manager = std::make_shared<TunnelProviderManager>();
  manager->protocolConfiguration = std::move(protocol);
  manager->localizedDescription = std::string(tunnelDescription);

  // The service outlives every request; the completions hold the manager.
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

}  // namespace quilmare
