// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>

// Why a tunnel with the settings `data` (vpn.data) cannot work, or nothing
// when it can: its address is missing or empty, or its port is missing or not
// a decimal number from 1 to 65535.
std::optional<std::string> whyUnusable(const std::map<std::string, std::string>& data);
