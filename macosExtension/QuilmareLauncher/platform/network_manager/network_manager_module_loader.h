// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/network_manager/network_manager_module.h"

namespace quilmare {

// The entry points of a loaded NetworkManager module.
struct NetworkManagerModule {
  QuilmareNetworkManagerIsRunning* isRunning = nullptr;
  QuilmareMakeNetworkManagerService* makeService = nullptr;
};

// Loads kNetworkManagerModuleFile under `launcherDirectory`, once and for
// good (the service it makes lives until exit). The module runs with the
// launcher's rights, so it is loaded only when openTrustedFile
// (platform/trusted_file.h) trusts it up to `launcherDirectory`, and when it
// holds every segment its ELF headers name. What is loaded is a sealed copy
// of the file checked (platform/sealed_copy.h), made before the ELF check,
// so that nothing done to the installed file later reaches the launcher.
// Otherwise an error "<path>: <why>", and nothing is loaded.
Result<NetworkManagerModule> loadNetworkManagerModule(const std::string& launcherDirectory);

}  // namespace quilmare
