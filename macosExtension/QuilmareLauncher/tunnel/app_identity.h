// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// The names by which the launcher's parts find this application's things.
namespace quilmare {

// The packet-tunnel provider extension, named by the build.
extern const std::string_view tunnelBundleId;

// The description of every VPN configuration that tunnel start creates, by
// which it and tunnel stop find them again.
inline constexpr std::string_view tunnelDescription = "Quilmare";

// The data directory: the home directory and "/Library/Application
// Support/Quilmare", derived afresh on each call.
std::string appSupportDir();

}  // namespace quilmare
