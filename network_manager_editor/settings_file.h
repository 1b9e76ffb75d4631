// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tunnel_settings.h"

G_BEGIN_DECLS

// Reads the settings file at `path` as the launcher reads it (settings_json.h):
// one JSON object of at most 1 MiB whose nine members each count only when of
// their kind, the rest taking their defaults. False, with why, when the file
// cannot be read, is not JSON in UTF-8, or is no object.
gboolean quilmare_settings_file_read(const char *path, QuilmareTunnelSettings *settings, GError **error);

// Writes `settings` to `path` as a settings file the launcher reads back to
// the same nine values. The file holds the credentials, so it is only ever
// the user's to read (mode 0600); it replaces whatever was at `path` whole.
gboolean quilmare_settings_file_write(const char *path, const QuilmareTunnelSettings *settings, GError **error);

G_END_DECLS
