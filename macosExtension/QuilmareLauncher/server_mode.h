#pragma once

#include <string>
#include <vector>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The data directory: the home directory and "/Library/Application Support/Quilmare".
std::string appSupportDir();

// Creates the data directory and any missing parent; a failure is silent.
void ensureAppSupport();

// The control socket's path in the data directory.
std::string socketPath();

// Serves the control socket while the child `jvmPath` with `jvmArgs` runs,
// carrying out its commands through `service`, and ends the process: with
// status 1 when the socket or the child cannot be set up, otherwise with the
// child's status.
[[noreturn]] void runServerMode(const std::string& jvmPath, const std::vector<std::string>& jvmArgs,
                                VpnConfigurationService& service);

}  // namespace quilmare
