// SPDX-License-Identifier: Apache-2.0
#include "vpn_service_choice.h"

#include <utility>

#include "platform/local_vpn/local_vpn_service.h"
#include "platform/network_manager/network_manager_module_loader.h"
#include "platform/network_manager/network_manager_plugin_registration.h"
#include "tunnel/app_identity.h"
#include "unavailable_vpn_service.h"

namespace quilmare {

namespace {

// Works out which VPN service backs the launcher: the setting is looked at first, then the plugin
// registration, the module load and whether NetworkManager runs. vpnServiceChoice packs the inputs
// into a closure, and chooseVpnService runs when that closure is called, so the bus and the module
// are looked at then and not when the closure is made.
std::unique_ptr<VpnConfigurationService> localService(const VpnServiceChoice& choice) {
  return makeLocalVpnService(choice.launcherDirectory);
}

}  // namespace

std::unique_ptr<VpnConfigurationService> chooseVpnService(const VpnServiceChoice& choice) {
  if (choice.setting == VpnServiceSetting::local) return localService(choice);
  const bool automatic = choice.setting == VpnServiceSetting::automatic;
  // A machine without the plugin never loads the D-Bus libraries.
  if (automatic && !isNetworkManagerPluginRegistered(choice.pluginDirectories, choice.tunnelBundleId)) {
    return localService(choice);
  }
  // Automatic takes a module that cannot be loaded for NetworkManager not running.
  const Result<NetworkManagerModule> module = loadNetworkManagerModule(choice.launcherDirectory);
  // A setting of networkManager skips this test and gets its service even while NetworkManager is
  // down. The `module &&` keeps isRunning from being called on a failed load.
  if (automatic && !(module && module->isRunning())) return localService(choice);
  if (!module) return makeUnavailableVpnService(module.error());
  if (VpnConfigurationService* service = module->makeService(choice.tunnelBundleId.c_str())) {
    // The module hands over a raw pointer, null on failure, and from here the unique_ptr owns it.
    return std::unique_ptr<VpnConfigurationService>(service);
  }
  return makeUnavailableVpnService(Error("the NetworkManager service could not be made"));
}

TunnelWorker::ServiceChoice vpnServiceChoice(VpnServiceSetting setting, std::string launcherDirectory) {
  VpnServiceChoice choice{setting, std::move(launcherDirectory), std::string(tunnelBundleId),
                          networkManagerPluginDirectories()};
  return [choice = std::move(choice)] { return chooseVpnService(choice); };
}

}  // namespace quilmare
