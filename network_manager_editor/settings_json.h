// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tunnel_settings.h"

G_BEGIN_DECLS

// The settings that `bytes` hold, read as the launcher reads its settings
// file: one JSON text (RFC 8259, UTF-8, an optional byte order mark) whose
// value is an object; of its members the nine count, each only when of its
// kind (a string; for "port" an integer within 64 bits, no fraction or
// exponent; for "allowInsecure" true or false), the last of a name counting;
// the others take their defaults. False, with why, for anything that is not
// such a text, and for a member taken whose text holds a NUL, which no
// profile can hold.
gboolean quilmare_settings_parse(const char *bytes, gsize length, QuilmareTunnelSettings *settings, GError **error);

// `settings` as a settings file: one JSON object of the nine members, texts
// escaped so that any reader takes them back unchanged. The texts must be
// UTF-8 without a NUL, as a profile's are; NULL, with why, when one is not.
char *quilmare_settings_to_json(const QuilmareTunnelSettings *settings, GError **error);

G_END_DECLS
