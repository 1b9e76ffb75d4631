// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <string>

#include "network_manager.h"

// What this plugin reads of a connection NetworkManager passes it.
struct VpnSettings {
  std::string id;           // connection.id
  std::string uuid;         // connection.uuid, the profile's, not a credential
  std::string serviceType;  // vpn.service-type
  std::map<std::string, std::string> data;     // vpn.data
  std::map<std::string, std::string> secrets;  // vpn.secrets
};

// Reads `connection`; false, with `error` saying why, when it has no "vpn"
// setting. Missing texts are empty.
bool readVpnSettings(NMConnection* connection, VpnSettings& vpn, std::string& error);

// The lines that show `vpn` in the log: every entry of vpn.data and
// vpn.secrets, each secret and each credential masked, every value quoted
// with control characters escaped so that no value can forge a line.
std::string describe(const VpnSettings& vpn);
