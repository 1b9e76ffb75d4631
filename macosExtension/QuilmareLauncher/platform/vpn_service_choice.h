// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// Which VPN configuration service the launcher uses.
enum class VpnServiceSetting { automatic, local, networkManager };

// The setting that QUILMARE_VPN_SERVICE holds: "local", "networkmanager", or
// automatic when it is unset or empty; none for any other value.
std::optional<VpnServiceSetting> vpnServiceSettingFromEnvironment();

// A service that chooses at its first use (and only then), after `setting`:
// the local service with providers in `launcherDirectory`/PlugIns, or the
// NetworkManager service from the module in `launcherDirectory`. Automatic
// takes NetworkManager when its plugin for `tunnelBundleId` is registered and
// it runs on the system bus, else the local one; a module that cannot be
// loaded then counts as NetworkManager not running. Chosen outright,
// NetworkManager that cannot be loaded fails every request, saying why.
// finishRequests before a first use chooses nothing.
std::unique_ptr<VpnConfigurationService> makeChosenVpnService(VpnServiceSetting setting, std::string launcherDirectory,
                                                              std::string tunnelBundleId);

}  // namespace quilmare
