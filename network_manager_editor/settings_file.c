// SPDX-License-Identifier: Apache-2.0
#include "settings_file.h"

#include "settings_json.h"

// Far above any real settings; the launcher reads no more.
#define QUILMARE_SETTINGS_MAX_BYTES (1 << 20)

gboolean quilmare_settings_file_read(const char *path, QuilmareTunnelSettings *settings, GError **error) {
  g_autofree char *bytes = NULL;
  gsize length = 0;
  if (!g_file_get_contents(path, &bytes, &length, error)) return FALSE;
  if (length > QUILMARE_SETTINGS_MAX_BYTES) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "%s is larger than %d bytes", path,
                QUILMARE_SETTINGS_MAX_BYTES);
    return FALSE;
  }
  g_autoptr(GError) unreadable = NULL;
  if (!quilmare_settings_parse(bytes, length, settings, &unreadable)) {
    g_set_error(error, unreadable->domain, unreadable->code, "%s: %s", path, unreadable->message);
    return FALSE;
  }
  return TRUE;
}

gboolean quilmare_settings_file_write(const char *path, const QuilmareTunnelSettings *settings, GError **error) {
  g_autofree char *document = quilmare_settings_to_json(settings, error);
  if (document == NULL) return FALSE;
  // Written beside the target and renamed over it, so that a reader never
  // finds half a file and the credentials never lie in a file others can read.
  return g_file_set_contents_full(path, document, -1, G_FILE_SET_CONTENTS_CONSISTENT, 0600, error);
}
