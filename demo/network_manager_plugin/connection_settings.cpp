// SPDX-License-Identifier: Apache-2.0
#include "connection_settings.h"

#include <cstdio>
#include <set>

namespace {

// Entries never shown in the clear, wherever the profile put them.
const std::set<std::string> kCredentials = {"uuid", "publicKey", "shortId"};
const char* const kMasked = "******** (masked)";

template <typename T>
bool readProperty(const ConnectionSettings& settings, const std::string& setting, const std::string& property,
                  T& value, std::string& error) {
  const auto group = settings.find(setting);
  if (group == settings.end()) return true;
  const auto entry = group->second.find(property);
  if (entry == group->second.end()) return true;
  if (!entry->second.containsValueOfType<T>()) {
    error = setting + "." + property + " has type " + entry->second.peekValueType() + ", not the expected one";
    return false;
  }
  value = entry->second.get<T>();
  return true;
}

std::string quoted(const std::string& text) {
  std::string shown = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "\"";
}

}  // namespace

bool readVpnSettings(const ConnectionSettings& settings, VpnSettings& vpn, std::string& error) {
  if (settings.find("vpn") == settings.end()) {
    error = "the connection has no vpn setting";
    return false;
  }
  return readProperty(settings, "connection", "id", vpn.id, error) &&
         readProperty(settings, "connection", "uuid", vpn.uuid, error) &&
         readProperty(settings, "vpn", "service-type", vpn.serviceType, error) &&
         readProperty(settings, "vpn", "data", vpn.data, error) &&
         readProperty(settings, "vpn", "secrets", vpn.secrets, error);
}

std::string describe(const VpnSettings& vpn) {
  std::string text = "connection " + quoted(vpn.id) + " (" + quoted(vpn.uuid) + "), service " +
                     quoted(vpn.serviceType) + "\n";
  for (const auto& [key, value] : vpn.data) {
    text += "  vpn.data " + quoted(key) + " = " + (kCredentials.count(key) != 0 ? kMasked : quoted(value)) + "\n";
  }
  for (const auto& [key, value] : vpn.secrets) {
    text += "  vpn.secrets " + quoted(key) + " = " + kMasked + "\n";
  }
  return text;
}
