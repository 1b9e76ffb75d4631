#include "tunnel/tunnel_stop.h"

#include "tunnel/tunnel_start.h"
#include "tunnel/tunnel_turns.h"

namespace quilmare {

void stopTunnel(VpnConfigurationService& service) {
  takeTurn([&service] {
    // The error is not looked at: a list that comes with one is walked all
    // the same, and without a list there is nothing to stop.
    service.loadAllFromPreferences([&service](std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                              std::optional<Error>) {
      stepInTurn([&] {
        // Earlier versions saved a configuration for every start: the
        // running tunnel may belong to any.
        if (managers) {
          for (const TunnelProviderManagerPtr& manager : *managers) {
            if (manager->localizedDescription == tunnelDescription) service.stopVPNTunnel(*manager);
          }
        }
        passTurn();
      });
    });
  });
}

}  // namespace quilmare
