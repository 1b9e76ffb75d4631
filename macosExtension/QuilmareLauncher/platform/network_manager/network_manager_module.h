// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/vpn_configuration_service.h"

// The NetworkManager service is a module of its own, so that only a launcher
// that uses it maps the D-Bus libraries. It lies beside the launcher's
// executable and is looked up by these names after dlopen().
namespace quilmare {

inline constexpr char kNetworkManagerModuleFile[] = "modules/quilmare-network-manager.so";
inline constexpr char kNetworkManagerIsRunningSymbol[] = "quilmareNetworkManagerIsRunning";
inline constexpr char kMakeNetworkManagerServiceSymbol[] = "quilmareMakeNetworkManagerService";

}  // namespace quilmare

extern "C" {
// Whether org.freedesktop.NetworkManager has an owner on the system bus.
using QuilmareNetworkManagerIsRunning = bool() noexcept;
// A new service for tunnels of `tunnelBundleId`, owned by the caller; null
// when it cannot be made.
using QuilmareMakeNetworkManagerService = quilmare::VpnConfigurationService*(const char* tunnelBundleId) noexcept;
}
