// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilmare {

// The directories NetworkManager reads its VPN plugins' registrations from.
std::vector<std::string> networkManagerPluginDirectories();

// Whether a "*.name" file in one of `directories` registers a NetworkManager
// VPN plugin with "service=`tunnelBundleId`" in its [VPN Connection] group.
// Unreadable directories and files count as no registration.
bool isNetworkManagerPluginRegistered(const std::vector<std::string>& directories, std::string_view tunnelBundleId);

}  // namespace quilmare
