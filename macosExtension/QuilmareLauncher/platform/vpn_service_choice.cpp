// SPDX-License-Identifier: Apache-2.0
#include "platform/vpn_service_choice.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/local_vpn/local_vpn_service.h"
#include "platform/network_manager/network_manager_module_loader.h"
#include "platform/network_manager/network_manager_plugin_registration.h"
#include "platform/network_manager/unavailable_vpn_service.h"

namespace quilmare {

namespace {

// Puts off choosing a VPN service until the first request needs one, then forwards that request
// and the later ones to the same service. Construction only stores what the choice is made from.
// Requests go through chosen(), which makes and keeps the service under the mutex, while
// finishingTime() and finishRequests() only look at what is there, so that ending never causes a
// choice. The setting decides, and when it is automatic, so do the plugin's registration and
// whether NetworkManager runs.
class ChosenVpnService final : public VpnConfigurationService {
 public:
  ChosenVpnService(VpnServiceSetting setting, std::string launcherDirectory, std::string tunnelBundleId)
      : setting_(setting), launcherDirectory_(std::move(launcherDirectory)), tunnelBundleId_(std::move(tunnelBundleId)) {}

  void saveToPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    chosen().saveToPreferences(std::move(manager), std::move(completion));
  }
  void loadFromPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    chosen().loadFromPreferences(std::move(manager), std::move(completion));
  }
  void loadAllFromPreferences(LoadAllCompletion completion) override {
    chosen().loadAllFromPreferences(std::move(completion));
  }
  Status startVPNTunnel(const TunnelProviderManager& manager) override { return chosen().startVPNTunnel(manager); }
  void stopVPNTunnel(const TunnelProviderManager& manager) override { chosen().stopVPNTunnel(manager); }
  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override {
    return chosen().status(manager);
  }

  std::chrono::steady_clock::duration finishingTime() const override {
    const std::lock_guard lock(mutex_);
    // Zero before the first request, as nothing was started that would need time to end.
    return service_ ? service_->finishingTime() : std::chrono::steady_clock::duration::zero();
  }

  void finishRequests(std::chrono::steady_clock::time_point deadline) override {
    // Nothing was asked of a service that was never chosen. A choice under
    // way takes at most one bounded bus call.
    VpnConfigurationService* service = nullptr;
    {
      std::lock_guard lock(mutex_);
      // Only the pointer is read under the lock, so the wait until `deadline` does not hold up
      // other calls. It stays valid because service_ is set once and goes only with this object.
      service = service_.get();
    }
    if (service != nullptr) service->finishRequests(deadline);
  }

 private:
  VpnConfigurationService& chosen() {
    std::lock_guard lock(mutex_);
    // The lock is held through choose(), so requests arriving together wait and get one service.
    // Whatever it gives is kept, an unavailable service too: no later request chooses again.
    // choose() must not call back into a method that takes mutex_, which is not recursive.
    if (!service_) service_ = choose();
    return *service_;
  }

  std::unique_ptr<VpnConfigurationService> choose() const {
    if (setting_ == VpnServiceSetting::local) return local();
    // False only for networkManager here, which skips both fallbacks to the local service below.
    const bool automatic = setting_ == VpnServiceSetting::automatic;
    // A machine without the plugin never loads the D-Bus libraries.
    if (automatic && !isNetworkManagerPluginRegistered(networkManagerPluginDirectories(), tunnelBundleId_)) {
      return local();
    }
    // Automatic takes a module that cannot be loaded for NetworkManager not running.
    const Result<NetworkManagerModule> module = loadNetworkManagerModule(launcherDirectory_);
    if (automatic && !(module && module->isRunning())) return local();
    // Reached with a failed load only when NetworkManager was chosen outright; automatic has
    // returned the local service by then.
    if (!module) return makeUnavailableVpnService(module.error().description());
    // The module hands over a raw pointer that the unique_ptr then owns; null leads to the
    // unavailable service below.
    if (VpnConfigurationService* service = module->makeService(tunnelBundleId_.c_str())) {
      return std::unique_ptr<VpnConfigurationService>(service);
    }
    return makeUnavailableVpnService("the NetworkManager service could not be made");
  }

  std::unique_ptr<VpnConfigurationService> local() const { return makeLocalVpnService(launcherDirectory_); }

  const VpnServiceSetting setting_;
  const std::string launcherDirectory_;
  const std::string tunnelBundleId_;
  // Guards service_; mutable so that the const finishingTime() can lock it.
  mutable std::mutex mutex_;
  std::unique_ptr<VpnConfigurationService> service_;
};

}  // namespace

std::optional<VpnServiceSetting> vpnServiceSettingFromEnvironment() {
  const char* value = std::getenv("QUILMARE_VPN_SERVICE");
  if (value == nullptr || *value == '\0') return VpnServiceSetting::automatic;
  const std::string_view text(value);
  // The match is exact, case included: "Local" gives nullopt, not the automatic setting.
  if (text == "local") return VpnServiceSetting::local;
  if (text == "networkmanager") return VpnServiceSetting::networkManager;
  return std::nullopt;
}

std::unique_ptr<VpnConfigurationService> makeChosenVpnService(VpnServiceSetting setting, std::string launcherDirectory,
                                                              std::string tunnelBundleId) {
  return std::make_unique<ChosenVpnService>(setting, std::move(launcherDirectory), std::move(tunnelBundleId));
}

}  // namespace quilmare
