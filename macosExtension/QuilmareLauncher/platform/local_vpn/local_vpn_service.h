// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The embedded service: configurations stored under the user's home
// directory, providers run detached from
// `launcherDirectory`/PlugIns/<providerBundleIdentifier>, each only when it
// and the directories on its way are trusted as openTrustedFile
// (platform/trusted_file.h) trusts them, up to `launcherDirectory`.
std::unique_ptr<VpnConfigurationService> makeLocalVpnService(std::string launcherDirectory);

}  // namespace quilmare
