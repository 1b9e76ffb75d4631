// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "platform/app_names.h"

// The names by which the launcher's parts find this application's things:
// those of platform/app_names.h, and the ones the launcher's logic alone
// uses or derives.
namespace quilmare {

// The packet-tunnel provider extension, named by the build.
extern const std::string_view tunnelBundleId;

// The description of every VPN configuration that tunnel start creates, by
// which it and tunnel stop find them again.
inline constexpr std::string_view tunnelDescription = "Quilmare";

// The data directory: the home directory and "/" kDataDirectory, derived
// afresh on each call.
std::string appSupportDir();

}  // namespace quilmare
