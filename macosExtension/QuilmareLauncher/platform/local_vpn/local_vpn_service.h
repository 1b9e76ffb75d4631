// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The embedded service: configurations stored under the user's home
// directory, providers run detached from `providersDirectory`/<providerBundleIdentifier>.
std::unique_ptr<VpnConfigurationService> makeLocalVpnService(std::string providersDirectory);

}  // namespace quilmare
