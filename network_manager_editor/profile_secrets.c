// SPDX-License-Identifier: Apache-2.0
#include "profile_secrets.h"

// A user who is asked nothing waits no longer than this for NetworkManager.
#define GET_SECRETS_TIMEOUT_MS 25000

// Asks NetworkManager over the system bus for a saved profile's VPN secrets and merges them into a
// clone, so the connection passed in stays unchanged. On either successful path the caller gets a
// reference of its own to release.
NMConnection *quilmare_connection_with_secrets(NMConnection *connection, GError **error) {
  if (!NM_IS_REMOTE_CONNECTION(connection)) return g_object_ref(connection);
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, error);
  if (bus == NULL) return NULL;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, NM_DBUS_SERVICE, nm_connection_get_path(connection), NM_DBUS_INTERFACE_SETTINGS_CONNECTION, "GetSecrets",
      g_variant_new("(s)", NM_SETTING_VPN_SETTING_NAME), G_VARIANT_TYPE("(a{sa{sv}})"), G_DBUS_CALL_FLAGS_NONE,
      GET_SECRETS_TIMEOUT_MS, NULL, error);
  if (reply == NULL) return NULL;
  g_autoptr(GVariant) secrets = g_variant_get_child_value(reply, 0);
  NMConnection *copy = nm_simple_connection_new_clone(connection);
  // The clone is a plain pointer, not an autoptr, so a failed merge has to release it by hand.
  if (!nm_connection_update_secrets(copy, NM_SETTING_VPN_SETTING_NAME, secrets, error)) {
    g_object_unref(copy);
    return NULL;
  }
  return copy;
}
