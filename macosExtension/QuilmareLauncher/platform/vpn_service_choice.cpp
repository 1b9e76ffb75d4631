#include "platform/vpn_service_choice.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/file_system.h"
#include "platform/local_vpn/local_vpn_service.h"
#include "platform/network_manager/network_manager_module.h"
#include "platform/serial_queue.h"

namespace quilmare {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Registrations are a few lines; anything larger is not one.
constexpr std::size_t kRegistrationLimit = 64 * 1024;

// Whether the key file `text` has "service=`tunnelBundleId`" in its
// [VPN Connection] group.
bool registersService(std::string_view text, std::string_view tunnelBundleId) {
  bool inGroup = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == "[VPN Connection]";
      continue;
    }
    const auto equals = line.find('=');
    if (inGroup && equals != std::string_view::npos && trimmed(line.substr(0, equals)) == "service" &&
        trimmed(line.substr(equals + 1)) == tunnelBundleId) {
      return true;
    }
  }
  return false;
}

// The module, loaded once and never unloaded: the service it makes lives until exit.
void* loadModule(const std::string& launcherDirectory, std::string& why) {
  const std::string path = launcherDirectory + "/" + kNetworkManagerModuleFile;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    why = "dlopen(" + path + "): " + (reason != nullptr ? reason : "unknown error");
  }
  return module;
}

template <class Function>
Function* symbol(void* module, const char* name, std::string& why) {
  auto* found = reinterpret_cast<Function*>(dlsym(module, name));
  if (found == nullptr) why = std::string(kNetworkManagerModuleFile) + ": no " + name;
  return found;
}

// What a chosen NetworkManager service is when it cannot be had: every
// request fails with the reason.
class UnavailableVpnService final : public VpnConfigurationService {
 public:
  explicit UnavailableVpnService(std::string why) : why_(std::move(why)) {}

  void saveToPreferences(TunnelProviderManagerPtr, Completion completion) override { fail(std::move(completion)); }
  void loadFromPreferences(TunnelProviderManagerPtr, Completion completion) override { fail(std::move(completion)); }
  void loadAllFromPreferences(LoadAllCompletion completion) override {
    run([completion = std::move(completion), why = why_] { completion(std::nullopt, Error(why)); });
  }
  Status startVPNTunnel(const TunnelProviderManager&) override { return Error(why_); }
  void stopVPNTunnel(const TunnelProviderManager&) override {}
  Result<VpnConnectionStatus> status(const TunnelProviderManager&) override { return Error(why_); }
  // Its requests fail at once.
  std::chrono::steady_clock::duration finishingTime() const override { return std::chrono::seconds(1); }
  void finishRequests(std::chrono::steady_clock::time_point deadline) override { (void)queue_.waitUntilIdle(deadline); }

 private:
  void fail(Completion completion) {
    run([completion = std::move(completion), why = why_] { completion(Error(why)); });
  }
  // On the queue's thread, or here when the queue cannot take it.
  void run(const std::function<void()>& job) {
    if (!queue_.submit(job)) job();
  }

  const std::string why_;
  SerialQueue queue_;
};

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
    return service_ ? service_->finishingTime() : std::chrono::steady_clock::duration::zero();
  }

  void finishRequests(std::chrono::steady_clock::time_point deadline) override {
    // Nothing was asked of a service that was never chosen. A choice under
    // way takes at most one bounded bus call.
    VpnConfigurationService* service = nullptr;
    {
      std::lock_guard lock(mutex_);
      service = service_.get();
    }
    if (service != nullptr) service->finishRequests(deadline);
  }

 private:
  VpnConfigurationService& chosen() {
    std::lock_guard lock(mutex_);
    if (!service_) service_ = choose();
    return *service_;
  }

  std::unique_ptr<VpnConfigurationService> choose() const {
    if (setting_ == VpnServiceSetting::local) return local();
    // A machine without the plugin never loads the D-Bus libraries.
    if (setting_ == VpnServiceSetting::automatic &&
        !isNetworkManagerPluginRegistered(networkManagerPluginDirectories(), tunnelBundleId_)) {
      return local();
    }
    std::string why;
    void* module = loadModule(launcherDirectory_, why);
    auto* isRunning = module ? symbol<QuilmareNetworkManagerIsRunning>(module, kNetworkManagerIsRunningSymbol, why) : nullptr;
    auto* make = module ? symbol<QuilmareMakeNetworkManagerService>(module, kMakeNetworkManagerServiceSymbol, why) : nullptr;
    if (setting_ == VpnServiceSetting::automatic && !(isRunning && make && isRunning())) return local();
    if (make) {
      if (VpnConfigurationService* service = make(tunnelBundleId_.c_str())) {
        return std::unique_ptr<VpnConfigurationService>(service);
      }
      why = "the NetworkManager service could not be made";
    }
    return std::make_unique<UnavailableVpnService>(why);
  }

  std::unique_ptr<VpnConfigurationService> local() const {
    // Providers are installed beside the launcher, as extensions are in its bundle.
    return makeLocalVpnService(launcherDirectory_ + "/PlugIns");
  }

  const VpnServiceSetting setting_;
  const std::string launcherDirectory_;
  const std::string tunnelBundleId_;
  mutable std::mutex mutex_;
  std::unique_ptr<VpnConfigurationService> service_;
};

}  // namespace

std::optional<VpnServiceSetting> vpnServiceSettingFromEnvironment() {
  const char* value = std::getenv("QUILMARE_VPN_SERVICE");
  if (value == nullptr || *value == '\0') return VpnServiceSetting::automatic;
  const std::string_view text(value);
  if (text == "local") return VpnServiceSetting::local;
  if (text == "networkmanager") return VpnServiceSetting::networkManager;
  return std::nullopt;
}

std::vector<std::string> networkManagerPluginDirectories() {
  return {"/usr/lib/NetworkManager/VPN", "/etc/NetworkManager/VPN"};
}

bool isNetworkManagerPluginRegistered(const std::vector<std::string>& directories, std::string_view tunnelBundleId) {
  for (const std::string& directory : directories) {
    for (const std::string& name : directoryEntries(AT_FDCWD, directory)) {
      if (!name.ends_with(".name")) continue;
      const Result<std::string> text = readRegularFile(directory + "/" + name, kRegistrationLimit);
      if (text && registersService(*text, tunnelBundleId)) return true;
    }
  }
  return false;
}

std::unique_ptr<VpnConfigurationService> makeChosenVpnService(VpnServiceSetting setting, std::string launcherDirectory,
                                                              std::string tunnelBundleId) {
  return std::make_unique<ChosenVpnService>(setting, std::move(launcherDirectory), std::move(tunnelBundleId));
}

}  // namespace quilmare
