// SPDX-License-Identifier: Apache-2.0
#include "tunnel_settings.h"

// Sets up, frees and checks the settings struct, whose seven texts are heap strings it owns. They
// must be filled, by init or a successful parse, before anything reads them, and clear makes them
// unusable until they are filled again.
const char *const quilmare_credential_keys[3] = {QUILMARE_KEY_UUID, QUILMARE_KEY_PUBLIC_KEY, QUILMARE_KEY_SHORT_ID};

void quilmare_tunnel_settings_init(QuilmareTunnelSettings *settings) {
  settings->address = g_strdup("");
  settings->port = QUILMARE_DEFAULT_PORT;
  settings->uuid = g_strdup("");
  settings->public_key = g_strdup("");
  settings->short_id = g_strdup("");
  settings->sni = g_strdup("");
  settings->flow = g_strdup("");
  settings->security = g_strdup(QUILMARE_DEFAULT_SECURITY);
  settings->allow_insecure = FALSE;
}

void quilmare_tunnel_settings_clear(QuilmareTunnelSettings *settings) {
  // g_clear_pointer leaves NULL behind, so clearing twice is harmless.
  g_clear_pointer(&settings->address, g_free);
  g_clear_pointer(&settings->uuid, g_free);
  g_clear_pointer(&settings->public_key, g_free);
  g_clear_pointer(&settings->short_id, g_free);
  g_clear_pointer(&settings->sni, g_free);
  g_clear_pointer(&settings->flow, g_free);
  g_clear_pointer(&settings->security, g_free);
}

char *quilmare_tunnel_settings_problem(const QuilmareTunnelSettings *settings) {
  // Only the first problem found is returned, so an empty address hides a bad port.
  if (settings->address[0] == '\0') return g_strdup("the server address is empty");
  if (settings->port < 1 || settings->port > 65535) {
    return g_strdup_printf("the port %" G_GINT64_FORMAT " is not a port from 1 to 65535", settings->port);
  }
  return NULL;
}
