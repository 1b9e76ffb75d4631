// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/error.h"

namespace quilmare {

// Which VPN configuration service the launcher uses.
enum class VpnServiceSetting { automatic, local, networkManager };

// The setting that QUILMARE_VPN_SERVICE holds: "local", "networkmanager", or
// automatic when it is unset or empty. Any other value is the error
// "QUILMARE_VPN_SERVICE must be local or networkmanager".
Result<VpnServiceSetting> vpnServiceSettingFromEnvironment();

}  // namespace quilmare
