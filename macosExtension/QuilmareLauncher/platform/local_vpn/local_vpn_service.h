// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The embedded service: configurations stored in the user's state directory
// ($XDG_STATE_HOME, or ~/.local/state), providers run detached from
// `providersDirectory`/<providerBundleIdentifier>.
std::unique_ptr<VpnConfigurationService> makeLocalVpnService(std::string providersDirectory);

}  // namespace quilmare
