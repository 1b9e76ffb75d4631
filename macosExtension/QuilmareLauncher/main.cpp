// SPDX-License-Identifier: Apache-2.0
#include <exception>
#include <optional>
#include <string>

#include "find_jvm_launcher.h"
#include "platform/path.h"
#include "platform/process_exit.h"
#include "platform/process_info.h"
#include "platform/standard_error.h"
#include "platform/standard_streams.h"
#include "platform/network_manager/network_manager_plugin_registration.h"
#include "platform/vpn_service_choice.h"
#include "server_mode.h"
#include "tunnel/app_identity.h"

namespace {

// The service setting, checked before anything is created or started.
quilmare::VpnServiceSetting requireVpnServiceSetting() {
  const std::optional<quilmare::VpnServiceSetting> setting = quilmare::vpnServiceSettingFromEnvironment();
  if (setting) return *setting;
  quilmare::writeLauncherLine(std::string(quilmare::kVpnServiceVariable) + " must be local or networkmanager");
  quilmare::exitProcess(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quilmare;
  // First of all: no descriptor opened later may become a standard stream.
  openMissingStandardStreams();
  try {
    const std::optional<std::string> jvmPath = findJvmLauncher(*makeSystemProcessInfo(argc, argv));
    if (!jvmPath) exitProcess(0);
    // The service is chosen at the first command, among what is installed beside the launcher.
    VpnServiceChoice choice{requireVpnServiceSetting(), deletingLastPathComponent(*jvmPath),
                            std::string(tunnelBundleId), networkManagerPluginDirectories()};
    runServerMode(*jvmPath, {}, [choice = std::move(choice)] { return chooseVpnService(choice); });
  } catch (const std::exception&) {
    // Out of memory, most likely, before the child runs or after it has exited.
    writeLauncherLine("internal error");
    exitProcess(1);
  }
}
