#include "tunnel/tunnel_stop.h"

#include "tunnel/tunnel_start.h"

namespace quilmare {

void stopTunnel(VpnConfigurationService& service) {
  // The error is not looked at: a list that comes with one is walked all the
  // same, and without a list there is nothing to stop.
  service.loadAllFromPreferences([&service](std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                            std::optional<Error>) {
    if (!managers) return;
    // Earlier versions saved a configuration for every start, and two starts
    // at once may each still make one: the running tunnel may belong to any.
    for (const TunnelProviderManagerPtr& manager : *managers) {
      if (manager->localizedDescription == tunnelDescription) service.stopVPNTunnel(*manager);
    }
  });
}

}  // namespace quilmare
