// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vpn_configuration_service.h"
#include "tunnel/tunnel_worker.h"
#include "vpn_service_setting.h"

namespace quilmare {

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

// The worker's choice of service for a launcher installed in
// `launcherDirectory`: chooseVpnService with `setting`, the application's
// tunnel bundle id and this system's plugin directories, made when the
// worker calls it (at the first command, on its thread).
TunnelWorker::ServiceChoice vpnServiceChoice(VpnServiceSetting setting, std::string launcherDirectory);

}  // namespace quilmare
