#include "tunnel/tunnel_stop.h"

#include "tunnel/tunnel_start.h"

namespace quilmare {

void stopTunnel(VpnConfigurationService& service) {
  // The error is not looked at: a list that comes with one is walked all the
  // same, and without a list there is nothing to stop.
  service.loadAllFromPreferences([&service](std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                            std::optional<Error>) {
    if (!managers) return;
    // Every start saves a configuration of its own, and the running tunnel
    // may belong to any of them.
    for (const TunnelProviderManagerPtr& manager : *managers) {
      if (manager->localizedDescription == tunnelDescription) service.stopVPNTunnel(*manager);
    }
  });
}

}  // namespace quilmare
