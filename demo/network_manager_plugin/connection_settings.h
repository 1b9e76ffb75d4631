// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <string>

#include <sdbus-c++/Types.h>

// The settings of a connection as NetworkManager passes them to a VPN plugin:
// setting name -> property name -> value.
using ConnectionSettings = std::map<std::string, std::map<std::string, sdbus::Variant>>;

// What this plugin reads of them.
struct VpnSettings {
  std::string id;           // connection.id
  std::string uuid;         // connection.uuid, the profile's, not a credential
  std::string serviceType;  // vpn.service-type
  std::map<std::string, std::string> data;     // vpn.data
  std::map<std::string, std::string> secrets;  // vpn.secrets
};

// Reads `settings`; false, with `error` saying why, when a property has an
// unexpected type or the "vpn" setting is missing. Missing texts are empty.
bool readVpnSettings(const ConnectionSettings& settings, VpnSettings& vpn, std::string& error);

// The lines that show `vpn` in the log: every entry of vpn.data and
// vpn.secrets, each secret and each credential masked, every value quoted
// with control characters escaped so that no value can forge a line.
std::string describe(const VpnSettings& vpn);
