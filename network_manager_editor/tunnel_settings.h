// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <NetworkManager.h>
#include <glib.h>

G_BEGIN_DECLS

// The nine tunnel settings of the application's settings file, each with the
// default the launcher gives it when the file leaves it out.
typedef struct {
  char *address;
  gint64 port;
  char *uuid;
  char *public_key;
  char *short_id;
  char *sni;
  char *flow;
  char *security;
  gboolean allow_insecure;
} QuilmareTunnelSettings;

// Every field at its default.
void quilmare_tunnel_settings_init(QuilmareTunnelSettings *settings);
void quilmare_tunnel_settings_clear(QuilmareTunnelSettings *settings);

// The names the settings file and vpn.data give the settings.
#define QUILMARE_KEY_ADDRESS "address"
#define QUILMARE_KEY_PORT "port"
#define QUILMARE_KEY_UUID "uuid"
#define QUILMARE_KEY_PUBLIC_KEY "publicKey"
#define QUILMARE_KEY_SHORT_ID "shortId"
#define QUILMARE_KEY_SNI "sni"
#define QUILMARE_KEY_FLOW "flow"
#define QUILMARE_KEY_SECURITY "security"
#define QUILMARE_KEY_ALLOW_INSECURE "allowInsecure"
#define QUILMARE_DEFAULT_PORT 443
#define QUILMARE_DEFAULT_SECURITY "reality"

// The credentials, kept in vpn.secrets with a "-flags" entry each in vpn.data.
extern const char *const quilmare_credential_keys[3];

// What is wrong with `settings` for a tunnel to work, for the user to mend
// (an empty address, a port outside 1-65535); NULL when nothing is.
char *quilmare_tunnel_settings_problem(const QuilmareTunnelSettings *settings);

G_END_DECLS
