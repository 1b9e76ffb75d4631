// SPDX-License-Identifier: Apache-2.0
#include "tunnel/own_configuration.h"

#include "tunnel/app_identity.h"

namespace quilmare {

// Scans in order and returns a pointer into the caller's vector, good only while that vector lives
// unchanged.
const TunnelProviderManager* findOwnConfiguration(const std::vector<TunnelProviderManager>& configurations) {
  for (const TunnelProviderManager& configuration : configurations) {
    // The protocol is tested first, since one without it has no identifier to read.
    if (configuration.localizedDescription == tunnelDescription && configuration.protocolConfiguration &&
        configuration.protocolConfiguration->providerBundleIdentifier == tunnelBundleId) {
      return &configuration;
    }
  }
  return nullptr;
}

}  // namespace quilmare
