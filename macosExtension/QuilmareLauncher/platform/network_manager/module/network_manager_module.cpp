// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_module.h"

#include "platform/network_manager/module/network_manager_service.h"

// The only symbols the module exports; everything else is hidden, so nothing
// of its own (nor of the C++ library it links) meets the launcher's. Each
// catches everything: no exception may cross the C boundary, and what the
// bus library throws, of types the launcher never sees, is as much a failure
// as its own errors.
extern "C" __attribute__((visibility("default"))) bool quilmareNetworkManagerIsRunning() noexcept {
  try {
    return quilmare::networkManagerIsRunning();
  } catch (...) {
    return false;
  }
}

extern "C" __attribute__((visibility("default"))) quilmare::VpnConfigurationService* quilmareMakeNetworkManagerService(
    const char* tunnelBundleId) noexcept {
  try {
    return quilmare::makeNetworkManagerService(tunnelBundleId).release();
  } catch (...) {
    return nullptr;
  }
}

// The types' names and the functions' agree.
static_assert(std::is_same_v<decltype(quilmareNetworkManagerIsRunning), QuilmareNetworkManagerIsRunning>);
static_assert(std::is_same_v<decltype(quilmareMakeNetworkManagerService), QuilmareMakeNetworkManagerService>);
