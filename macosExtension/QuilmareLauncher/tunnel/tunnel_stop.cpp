// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_stop.h"

#include <optional>
#include <vector>

#include "tunnel/app_identity.h"

namespace quilmare {

void stopTunnel(TunnelTurns& turns) {
  turns.take(TunnelRequestKind::stop, [](TunnelTurn turn) {
    turn.service().loadAllFromPreferences(
        [turn](std::optional<std::vector<TunnelProviderManagerPtr>> managers, std::optional<Error>) {
          // The error is not looked at: a list that comes with one is walked
          // all the same, and without a list there is nothing to stop.
          if (!managers) return;
          // A start reuses only the first configuration of this build's
          // provider, but any configuration of this description may be the
          // one whose tunnel runs: one a build for another provider made, or
          // another the service holds. So each is stopped.
          for (const TunnelProviderManagerPtr& manager : *managers) {
            if (manager->localizedDescription == tunnelDescription) turn.service().stopVPNTunnel(*manager);
          }
        });
  });
}

}  // namespace quilmare
