// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_module.h"

#include "platform/network_manager/module/network_manager_exception_boundary.h"
#include "platform/network_manager/module/network_manager_service.h"

// The module exports these two symbols alone; its own code and the project's
// platform code it links are hidden, so none of it binds to the launcher's
// copy. But the boundary is a C++ one: the launcher calls the service
// through its vtable, passes and gets back the standard library's strings,
// containers, optionals and variants and the project's Result and Error by
// value and by reference, frees what the module allocated (the service
// itself, the strings it grew), and the module frees what the launcher did.
// So the two must be built from the same sources with the same compiler and
// libstdc++ ABI (the same layout of every type that crosses), and
// allocate from the one malloc (libstdc++'s operator new and delete, shared
// or linked into the launcher, both use it). No exception crosses: the
// entry points catch everything, and the service is wrapped so that none
// leaves a call. A launcher that links the C++ runtime into itself holds a
// second runtime beside the module's libstdc++.so.6, and an exception that
// one throws and the other catches ends the process.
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
    return quilmare::withoutExceptions(quilmare::makeNetworkManagerService(tunnelBundleId)).release();
  } catch (...) {
    return nullptr;
  }
}

// The types' names and the functions' agree.
static_assert(std::is_same_v<decltype(quilmareNetworkManagerIsRunning), QuilmareNetworkManagerIsRunning>);
static_assert(std::is_same_v<decltype(quilmareMakeNetworkManagerService), QuilmareMakeNetworkManagerService>);
