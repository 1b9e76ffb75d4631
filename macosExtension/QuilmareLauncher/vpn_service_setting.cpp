// SPDX-License-Identifier: Apache-2.0
#include "vpn_service_setting.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/app_names.h"

namespace quilmare {

// Reads the launcher's service setting from the environment by exact, case-sensitive comparison,
// so "Local" is an error, and so is "automatic", which can only be had by leaving the variable
// unset or empty.
Result<VpnServiceSetting> vpnServiceSettingFromEnvironment() {
  const char* value = std::getenv(kVpnServiceVariable);
  if (value == nullptr || *value == '\0') return VpnServiceSetting::automatic;
  const std::string_view text(value);
  if (text == "local") return VpnServiceSetting::local;
  if (text == "networkmanager") return VpnServiceSetting::networkManager;
  return Error(std::string(kVpnServiceVariable) + " must be local or networkmanager");
}

}  // namespace quilmare
