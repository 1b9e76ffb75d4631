// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_stop.h"

#include "platform/standard_error.h"
#include "tunnel/app_identity.h"

namespace quilmare {

namespace {

// On the worker's thread: stops the tunnel of every configuration described
// "Quilmare".
void stopEveryOwnTunnel(VpnConfigurationService& service) {
  // A list that is not complete is walked all the same; without a list
  // nothing can be stopped, and the user is told why.
  const Result<VpnConfigurationList> listing = service.loadAllFromPreferences();
  if (!listing) {
    writeLauncherLine("loadAllFromPreferences error: " + listing.error().description());
    return;
  }
  // A start reuses only the first configuration of this build's provider,
  // but any configuration of this description may be the one whose tunnel
  // runs: one a build for another provider made, or another the service
  // holds. So each is stopped.
  for (const TunnelProviderManager& configuration : listing->configurations) {
    if (configuration.localizedDescription == tunnelDescription) service.stopVPNTunnel(configuration);
  }
}

}  // namespace

Status takeStop(TunnelWorker& worker) {
  Result<std::uint64_t> taken = worker.take(TunnelRequestKind::stop, stopEveryOwnTunnel);
  if (!taken) return taken.error();
  return {};
}

}  // namespace quilmare
