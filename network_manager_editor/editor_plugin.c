// SPDX-License-Identifier: Apache-2.0
// The tunnel's VPN editor plugin as libnm loads it for nmcli, nm-applet,
// nm-connection-editor and GNOME Settings: it names the tunnel, imports and
// exports the application's settings file, and hands out the editor, which
// lives in a library of its own for each GTK so that this one links no GTK
// and loads into any client.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib/gi18n.h>

#include "connection_settings.h"
#include "editor_factory.h"
#include "profile_secrets.h"
#include "settings_file.h"

// Puts the tunnel behind libnm's editor plugin interface: libnm calls the factory at the end, then
// works through the functions that the interface setup lists. Import goes from file to settings to
// a new profile. Export first gets a profile complete with its secrets, then goes from settings to
// file. get_editor loads the editor library at its first use and keeps the factory it finds there.
// These three report failure by NULL or FALSE with the error set.
#define QUILMARE_SETTINGS_FILE_NAME "vpn-tunnel-config.json"

// GObject fills a new instance with zeros, so editor_factory starts as NULL. It stays NULL after a
// failed load, and the next get_editor then tries again.
typedef struct {
  GObject parent;
  // The editor library once loaded; kept for the process's life, as a
  // library that registered GTK types can never be unloaded.
  QuilmareEditorFactory editor_factory;
} QuilmareEditorPlugin;

typedef struct {
  GObjectClass parent;
} QuilmareEditorPluginClass;

static void quilmare_editor_plugin_interface_init(NMVpnEditorPluginInterface *interface);

G_DEFINE_TYPE_WITH_CODE(QuilmareEditorPlugin, quilmare_editor_plugin, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NM_TYPE_VPN_EDITOR_PLUGIN, quilmare_editor_plugin_interface_init))

enum { PROP_0, PROP_NAME, PROP_DESC, PROP_SERVICE };

// The editor library for the GTK already in the process: GTK 3 has
// gtk_container_add, GTK 4 does not. The library lies beside this one.
static char *editor_library_path(GError **error) {
  Dl_info self;
  // Asking for the address of a function in this library yields the path that this library was
  // loaded from.
  if (dladdr((void *)editor_library_path, &self) == 0 || self.dli_fname == NULL) {
    g_set_error(error, NM_VPN_PLUGIN_ERROR, NM_VPN_PLUGIN_ERROR_FAILED, "cannot tell where the editor plugin lies");
    return NULL;
  }
  // RTLD_DEFAULT looks through what the process has loaded globally. A process without GTK 3, even
  // one with no GTK at all, gets the GTK 4 name.
  const char *name = dlsym(RTLD_DEFAULT, "gtk_container_add") != NULL ? QUILMARE_EDITOR_GTK3_LIBRARY
                                                                      : QUILMARE_EDITOR_GTK4_LIBRARY;
  g_autofree char *directory = g_path_get_dirname(self.dli_fname);
  return g_build_filename(directory, name, NULL);
}

static NMVpnEditor *get_editor(NMVpnEditorPlugin *plugin, NMConnection *connection, GError **error) {
  QuilmareEditorPlugin *self = (QuilmareEditorPlugin *)plugin;
  if (self->editor_factory == NULL) {
    g_autofree char *path = editor_library_path(error);
    if (path == NULL) return NULL;
    // RTLD_LOCAL keeps the editor's symbols out of the global scope, so the factory has to be
    // looked up through this handle.
    void *library = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (library == NULL) {
      g_set_error(error, NM_VPN_PLUGIN_ERROR, NM_VPN_PLUGIN_ERROR_FAILED, "cannot load the editor: %s", dlerror());
      return NULL;
    }
    self->editor_factory = (QuilmareEditorFactory)dlsym(library, QUILMARE_EDITOR_FACTORY_SYMBOL);
    if (self->editor_factory == NULL) {
      g_set_error(error, NM_VPN_PLUGIN_ERROR, NM_VPN_PLUGIN_ERROR_FAILED, "%s has no %s", path,
                  QUILMARE_EDITOR_FACTORY_SYMBOL);
      // The handle is given back only here. After a success it stays open, since editor_factory
      // points into the library.
      dlclose(library);
      return NULL;
    }
  }
  return self->editor_factory(connection, error);
}

static NMVpnEditorPluginCapability get_capabilities(NMVpnEditorPlugin *plugin) {
  (void)plugin;
  // Clients go by these flags to tell whether the plugin can import and export, so they must agree
  // with the functions set in the interface.
  return NM_VPN_EDITOR_PLUGIN_CAPABILITY_IMPORT | NM_VPN_EDITOR_PLUGIN_CAPABILITY_EXPORT;
}

static NMConnection *import_from_file(NMVpnEditorPlugin *plugin, const char *path, GError **error) {
  (void)plugin;
  QuilmareTunnelSettings settings;
  if (!quilmare_settings_file_read(path, &settings, error)) return NULL;
  // The profile holds copies of the settings, so they are cleared whether or not it could be made.
  // On failure NULL goes back with the error already set.
  NMConnection *connection = quilmare_connection_new(&settings, error);
  quilmare_tunnel_settings_clear(&settings);
  return connection;
}

static gboolean export_to_file(NMVpnEditorPlugin *plugin, const char *path, NMConnection *connection,
                               GError **error) {
  (void)plugin;
  // A profile may arrive without its secrets. quilmare_connection_get would take defaults for them
  // and report no error, so the file would lack the user's credentials. `whole` is released on
  // return.
  g_autoptr(NMConnection) whole = quilmare_connection_with_secrets(connection, error);
  if (whole == NULL) return FALSE;
  QuilmareTunnelSettings settings;
  if (!quilmare_connection_get(whole, &settings, error)) return FALSE;
  const gboolean written = quilmare_settings_file_write(path, &settings, error);
  quilmare_tunnel_settings_clear(&settings);
  return written;
}

// The name is the same for any profile. It is copied because the caller frees it.
static char *get_suggested_filename(NMVpnEditorPlugin *plugin, NMConnection *connection) {
  (void)plugin;
  (void)connection;
  return g_strdup(QUILMARE_SETTINGS_FILE_NAME);
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *param) {
  switch (id) {
    case PROP_NAME:
      g_value_set_string(value, "Quilmare");
      break;
    case PROP_DESC:
      g_value_set_string(value, "The Quilmare tunnel, with the settings of the Quilmare application.");
      break;
    case PROP_SERVICE:
      // Has to be the service type that quilmare_connection_new and the editor write into a
      // profile, since a profile is matched to its plugin by it.
      g_value_set_string(value, QUILMARE_TUNNEL_BUNDLE_ID);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, param);
      break;
  }
}

static void quilmare_editor_plugin_init(QuilmareEditorPlugin *self) { (void)self; }

// The properties are declared by the interface, and a class that implements it has to override
// them. The ids given here are the ones that get_property receives in its switch; GObject reserves
// 0, so they start after PROP_0.
static void quilmare_editor_plugin_class_init(QuilmareEditorPluginClass *class) {
  GObjectClass *object_class = G_OBJECT_CLASS(class);
  object_class->get_property = get_property;
  g_object_class_override_property(object_class, PROP_NAME, NM_VPN_EDITOR_PLUGIN_NAME);
  g_object_class_override_property(object_class, PROP_DESC, NM_VPN_EDITOR_PLUGIN_DESCRIPTION);
  g_object_class_override_property(object_class, PROP_SERVICE, NM_VPN_EDITOR_PLUGIN_SERVICE);
}

static void quilmare_editor_plugin_interface_init(NMVpnEditorPluginInterface *interface) {
  interface->get_editor = get_editor;
  interface->get_capabilities = get_capabilities;
  interface->import_from_file = import_from_file;
  interface->export_to_file = export_to_file;
  interface->get_suggested_filename = get_suggested_filename;
}

// libnm finds this function by its name, so the name and the export have to stay as they are. The
// caller owns the new object.
G_MODULE_EXPORT NMVpnEditorPlugin *nm_vpn_editor_plugin_factory(GError **error) {
  g_return_val_if_fail(error == NULL || *error == NULL, NULL);
  return g_object_new(quilmare_editor_plugin_get_type(), NULL);
}
