// SPDX-License-Identifier: Apache-2.0
#include "connection_settings.h"

#include "credentials.h"
#include "log.h"

namespace {

// Copies what the plugin uses of a NetworkManager connection into plain strings and maps, and
// renders such a copy for the log. readVpnSettings fills the struct, passing its maps to libnm's
// iterators with collect as the callback; describe works from the struct alone.
const char* const kMasked = "******** (masked)";

std::string text(const char* value) { return value != nullptr ? value : ""; }

void collect(const char* key, const char* value, gpointer entries) {
  (*static_cast<std::map<std::string, std::string>*>(entries))[key] = text(value);
}

}  // namespace

bool readVpnSettings(NMConnection* connection, VpnSettings& vpn, std::string& error) {
  NMSettingVpn* setting = nm_connection_get_setting_vpn(connection);
  if (setting == nullptr) {
    error = "the connection has no vpn setting";
    return false;
  }
  vpn.id = text(nm_connection_get_id(connection));
  vpn.uuid = text(nm_connection_get_uuid(connection));
  vpn.serviceType = text(nm_setting_vpn_get_service_type(setting));
  // Reached only once the setting is known to exist, so a failed read leaves `vpn` untouched.
  nm_setting_vpn_foreach_data_item(setting, collect, &vpn.data);
  nm_setting_vpn_foreach_secret(setting, collect, &vpn.secrets);
  return true;
}

std::string describe(const VpnSettings& vpn) {
  std::string text = "connection " + quoted(vpn.id) + " (" + quoted(vpn.uuid) + "), service " +
                     quoted(vpn.serviceType) + "\n";
  for (const auto& [key, value] : vpn.data) {
    // A credential may also stand in vpn.data, so it is masked by name here; below, every secret
    // is masked whatever its name.
    text += "  vpn.data " + quoted(key) + " = " + (isCredential(key) ? kMasked : quoted(value)) + "\n";
  }
  for (const auto& [key, value] : vpn.secrets) {
    text += "  vpn.secrets " + quoted(key) + " = " + kMasked + "\n";
  }
  return text;
}
