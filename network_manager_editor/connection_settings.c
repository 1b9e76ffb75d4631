// SPDX-License-Identifier: Apache-2.0
#include "connection_settings.h"

#include <pwd.h>
#include <unistd.h>

// Converts between the tunnel's settings and a NetworkManager profile. quilmare_connection_new
// makes a profile for the effective user and fills its VPN part through quilmare_vpn_setting_set,
// which also serves to update a setting that exists already. quilmare_connection_get goes the
// other way and starts from the defaults, so a missing entry is no error. Settings read from a
// profile own their strings, and the caller has to clear them.
static char *effective_user_name(GError **error) {
  // sysconf gives -1 when the system states no size, and 16384 bytes are used then. The buffer and
  // the call below must be given the same size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  g_autofree char *buffer = g_malloc(size > 0 ? (gsize)size : 16384);
  struct passwd entry;
  struct passwd *found = NULL;
  const int failed = getpwuid_r(geteuid(), &entry, buffer, size > 0 ? (gsize)size : 16384, &found);
  // getpwuid_r reports an unknown user by returning 0 and leaving `found` NULL, so `found` decides
  // here and ENOENT stands in for the error number that is missing.
  if (found == NULL) {
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(failed ? failed : ENOENT),
                "the user %u has no name: %s", (unsigned)geteuid(), failed ? g_strerror(failed) : "no such user");
    return NULL;
  }
  // The name lies in `buffer`, which is freed on return, so the caller gets a copy to free.
  return g_strdup(found->pw_name);
}

void quilmare_vpn_setting_set(NMSettingVpn *setting, const QuilmareTunnelSettings *settings) {
  // vpn.data holds only text, so port 443 is stored as "443".
  g_autofree char *port = g_strdup_printf("%" G_GINT64_FORMAT, settings->port);
  nm_setting_vpn_add_data_item(setting, QUILMARE_KEY_ADDRESS, settings->address);
  nm_setting_vpn_add_data_item(setting, QUILMARE_KEY_PORT, port);
  nm_setting_vpn_add_data_item(setting, QUILMARE_KEY_SNI, settings->sni);
  nm_setting_vpn_add_data_item(setting, QUILMARE_KEY_FLOW, settings->flow);
  nm_setting_vpn_add_data_item(setting, QUILMARE_KEY_SECURITY, settings->security);
  nm_setting_vpn_add_data_item(setting, QUILMARE_KEY_ALLOW_INSECURE, settings->allow_insecure ? "true" : "false");
  nm_setting_vpn_add_secret(setting, QUILMARE_KEY_UUID, settings->uuid);
  nm_setting_vpn_add_secret(setting, QUILMARE_KEY_PUBLIC_KEY, settings->public_key);
  nm_setting_vpn_add_secret(setting, QUILMARE_KEY_SHORT_ID, settings->short_id);
}

NMConnection *quilmare_connection_new(const QuilmareTunnelSettings *settings, GError **error) {
  g_autofree char *user = effective_user_name(error);
  if (user == NULL) return NULL;
  g_autofree char *uuid = nm_utils_uuid_generate();
  NMConnection *connection = nm_simple_connection_new();
  NMSetting *general = nm_setting_connection_new();
  g_object_set(general, NM_SETTING_CONNECTION_ID, QUILMARE_PROFILE_ID, NM_SETTING_CONNECTION_UUID, uuid,
               NM_SETTING_CONNECTION_TYPE, NM_SETTING_VPN_SETTING_NAME, NM_SETTING_CONNECTION_AUTOCONNECT, FALSE,
               NULL);
  nm_setting_connection_add_permission(NM_SETTING_CONNECTION(general), "user", user, NULL);
  // The connection takes over the setting, so it is not released here; the same goes for `vpn`
  // below.
  nm_connection_add_setting(connection, general);

  NMSetting *vpn = nm_setting_vpn_new();
  g_object_set(vpn, NM_SETTING_VPN_SERVICE_TYPE, QUILMARE_TUNNEL_BUNDLE_ID, NULL);
  quilmare_vpn_setting_set(NM_SETTING_VPN(vpn), settings);
  for (gsize index = 0; index < G_N_ELEMENTS(quilmare_credential_keys); index++) {
    // The flag NONE has NetworkManager keep the credential itself, so no agent of the user is
    // needed to supply it.
    nm_setting_set_secret_flags(vpn, quilmare_credential_keys[index], NM_SETTING_SECRET_FLAG_NONE, NULL);
  }
  nm_connection_add_setting(connection, vpn);
  return connection;
}

// An absent entry leaves the default in `*field`. A present one is copied, since the setting owns
// its value, and the default is freed first.
static void take_text(NMSettingVpn *setting, const char *key, char **field, gboolean secret) {
  const char *value = secret ? nm_setting_vpn_get_secret(setting, key) : nm_setting_vpn_get_data_item(setting, key);
  if (value == NULL) return;
  g_free(*field);
  *field = g_strdup(value);
}

gboolean quilmare_connection_get(NMConnection *connection, QuilmareTunnelSettings *settings, GError **error) {
  NMSettingVpn *setting = nm_connection_get_setting_vpn(connection);
  if (setting == NULL) {
    g_set_error(error, NM_CONNECTION_ERROR, NM_CONNECTION_ERROR_MISSING_SETTING, "the profile has no VPN setting");
    return FALSE;
  }
  // Filled apart from the caller's struct, so a failure leaves `*settings` untouched. On success
  // the struct copy passes the strings to the caller, and `read` must not be cleared then.
  QuilmareTunnelSettings read;
  quilmare_tunnel_settings_init(&read);
  const char *port = nm_setting_vpn_get_data_item(setting, QUILMARE_KEY_PORT);
  // Only the form is checked here: "443x" and an empty text fail, while 70000 is read as a number.
  if (port != NULL && !g_ascii_string_to_signed(port, 10, G_MININT64, G_MAXINT64, &read.port, NULL)) {
    g_set_error(error, NM_CONNECTION_ERROR, NM_CONNECTION_ERROR_INVALID_PROPERTY,
                "vpn.data: port \"%s\" is not a whole number", port);
    quilmare_tunnel_settings_clear(&read);
    return FALSE;
  }
  const char *allow_insecure = nm_setting_vpn_get_data_item(setting, QUILMARE_KEY_ALLOW_INSECURE);
  if (allow_insecure != NULL && g_strcmp0(allow_insecure, "true") != 0 && g_strcmp0(allow_insecure, "false") != 0) {
    g_set_error(error, NM_CONNECTION_ERROR, NM_CONNECTION_ERROR_INVALID_PROPERTY,
                "vpn.data: allowInsecure \"%s\" is neither true nor false", allow_insecure);
    quilmare_tunnel_settings_clear(&read);
    return FALSE;
  }
  // g_strcmp0 accepts NULL, so a profile without the entry comes out as FALSE.
  read.allow_insecure = g_strcmp0(allow_insecure, "true") == 0;
  take_text(setting, QUILMARE_KEY_ADDRESS, &read.address, FALSE);
  take_text(setting, QUILMARE_KEY_SNI, &read.sni, FALSE);
  take_text(setting, QUILMARE_KEY_FLOW, &read.flow, FALSE);
  take_text(setting, QUILMARE_KEY_SECURITY, &read.security, FALSE);
  take_text(setting, QUILMARE_KEY_UUID, &read.uuid, TRUE);
  take_text(setting, QUILMARE_KEY_PUBLIC_KEY, &read.public_key, TRUE);
  take_text(setting, QUILMARE_KEY_SHORT_ID, &read.short_id, TRUE);
  *settings = read;
  return TRUE;
}
