// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// `service` as the module hands it to the launcher: no exception leaves a
// call. What a call throws (no memory, most likely) ends that call as the
// launcher ends a request that throws: a call with an outcome fails with
// failedUnexpectedly's error, any other does nothing more. A launcher that
// links the C++ runtime into itself has a runtime of its own beside the
// module's, and an exception thrown by one and caught by the other ends the
// process.
std::unique_ptr<VpnConfigurationService> withoutExceptions(std::unique_ptr<VpnConfigurationService> service);

}  // namespace quilmare
