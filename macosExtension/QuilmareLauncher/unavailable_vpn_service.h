// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// What a chosen service is when it cannot be had: its listing, and every
// save, load, start and status, fails with `why`, kept in its parts.
std::unique_ptr<VpnConfigurationService> makeUnavailableVpnService(Error why);

}  // namespace quilmare
