// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// Which VPN configuration service the launcher uses.
enum class VpnServiceSetting { automatic, local, networkManager };

// The setting that QUILMARE_VPN_SERVICE holds: "local", "networkmanager", or
// automatic when it is unset or empty; none for any other value.
std::optional<VpnServiceSetting> vpnServiceSettingFromEnvironment();

// What the choice is made from.
struct VpnServiceChoice {
  VpnServiceSetting setting;
  // Where the providers (PlugIns/) and the NetworkManager module lie.
  std::string launcherDirectory;
  std::string tunnelBundleId;
  // Where NetworkManager's VPN plugins are registered
  // (networkManagerPluginDirectories() on this system).
  std::vector<std::string> pluginDirectories;
};

// The service of `choice`: the local service with providers in
// launcherDirectory/PlugIns, or the NetworkManager service from the module in
// launcherDirectory. Automatic takes NetworkManager when its plugin for the
// tunnel bundle id is registered in one of the plugin directories and it runs
// on the system bus, else the local one; a module that cannot be loaded then
// counts as NetworkManager not running. Chosen outright, NetworkManager that
// cannot be loaded fails every request, saying why.
std::unique_ptr<VpnConfigurationService> chooseVpnService(const VpnServiceChoice& choice);

}  // namespace quilmare
