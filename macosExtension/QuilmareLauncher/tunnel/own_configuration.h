// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The configuration that a start gives its settings and whose state a status
// tells: the first of `configurations` described exactly "Quilmare" for this
// build's provider; none when there is none.
const TunnelProviderManager* findOwnConfiguration(const std::vector<TunnelProviderManager>& configurations);

}  // namespace quilmare
