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
// holds every segment its ELF headers name. The file checked is the file
// loaded. Otherwise an error "<path>: <why>", and nothing is loaded.
Result<NetworkManagerModule> loadNetworkManagerModule(const std::string& launcherDirectory);

}  // namespace quilmare
