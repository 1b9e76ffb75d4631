// SPDX-License-Identifier: Apache-2.0
// The tunnel's settings editor, one source for GTK 3 (nm-connection-editor,
// nm-applet) and GTK 4 (GNOME Settings): the nine settings with their kinds,
// the three credentials with the user's choice of where they are kept, and
// what is wrong said before the profile can be saved.
#include <gtk/gtk.h>
#include <nma-ui-utils.h>

#include "connection_settings.h"
#include "editor_factory.h"

#if GTK_CHECK_VERSION(4, 0, 0)
// Turns a VPN profile into a form and the form back into the profile. quilmare_editor_new builds
// the widgets from the profile's entries; an edit runs on_changed, which checks the fields, shows
// the first problem and emits "changed". When the dialog then calls update_connection, the same
// check has to pass before anything is written to the profile. The fields_live flag guards these
// paths, since the widgets can be gone while the editor still exists. The macros cover calls that
// differ between GTK 3 and GTK 4.
#define entry_text(entry) gtk_editable_get_text(GTK_EDITABLE(entry))
#define set_entry_text(entry, text) gtk_editable_set_text(GTK_EDITABLE(entry), (text))
#define check_active(button) gtk_check_button_get_active(GTK_CHECK_BUTTON(button))
#define set_check_active(button, active) gtk_check_button_set_active(GTK_CHECK_BUTTON(button), (active))
#define set_label_wrap(label) gtk_label_set_wrap(GTK_LABEL(label), TRUE)
#else
#define entry_text(entry) gtk_entry_get_text(GTK_ENTRY(entry))
#define set_entry_text(entry, text) gtk_entry_set_text(GTK_ENTRY(entry), (text))
// In GTK 3 a check button is a kind of toggle button, in GTK 4 it no longer is, so the two need
// different calls.
#define check_active(button) gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))
#define set_check_active(button, active) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), (active))
#define set_label_wrap(label) gtk_label_set_line_wrap(GTK_LABEL(label), TRUE)
#endif

// The editor owns one reference to `grid`. The other widgets are borrowed: they live as children
// of the grid and must not be released here. `parent` has to stay the first member, since GObject
// casts between the two.
typedef struct {
  GObject parent;
  GtkWidget *grid;
  GtkWidget *address;
  GtkWidget *port;
  GtkWidget *sni;
  GtkWidget *flow;
  GtkWidget *security;
  GtkWidget *allow_insecure;
  // The order is user ID, public key, short ID. fields_to_settings, build and update_connection
  // each list the credentials in this order too, and changing one list alone would store a
  // credential under another's key.
  GtkWidget *credentials[3];
  GtkWidget *show_credentials;
  GtkWidget *problem;
  // While the fields are all there: not yet while they are built, and no
  // longer once the dialog is destroying them (an entry tells a change as
  // it goes).
  gboolean fields_live;
} QuilmareEditor;

typedef struct {
  GObjectClass parent;
} QuilmareEditorClass;

static void quilmare_editor_interface_init(NMVpnEditorInterface *interface);

G_DEFINE_TYPE_WITH_CODE(QuilmareEditor, quilmare_editor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NM_TYPE_VPN_EDITOR, quilmare_editor_interface_init))

// The settings as the fields hold them; false, with the first thing wrong,
// when they cannot be saved as they stand.
static gboolean fields_to_settings(QuilmareEditor *self, QuilmareTunnelSettings *settings, GError **error) {
  const char *port = entry_text(self->port);
  gint64 port_number = 0;
  // The port is parsed before `settings` is set up, so this early return leaves nothing to clear.
  // An empty text or "12a" fails here; 70000 parses and goes on to the check of the whole below.
  if (!g_ascii_string_to_signed(port, 10, G_MININT64, G_MAXINT64, &port_number, NULL)) {
    g_set_error(error, NM_CONNECTION_ERROR, NM_CONNECTION_ERROR_INVALID_PROPERTY,
                "the port \"%s\" is not a number from 1 to 65535", port);
    return FALSE;
  }
  quilmare_tunnel_settings_init(settings);
  // The defaults are strings that the struct owns, so each is freed before the field's text takes
  // its place. The text is copied because it belongs to the entry.
  g_free(settings->address);
  settings->address = g_strdup(entry_text(self->address));
  settings->port = port_number;
  // Pointers to the struct's fields, so that the loop can replace the strings in place.
  char **credentials[3] = {&settings->uuid, &settings->public_key, &settings->short_id};
  for (gsize index = 0; index < G_N_ELEMENTS(credentials); index++) {
    g_free(*credentials[index]);
    *credentials[index] = g_strdup(entry_text(self->credentials[index]));
  }
  g_free(settings->sni);
  settings->sni = g_strdup(entry_text(self->sni));
  g_free(settings->flow);
  settings->flow = g_strdup(entry_text(self->flow));
  g_free(settings->security);
  settings->security = g_strdup(entry_text(self->security));
  settings->allow_insecure = check_active(self->allow_insecure);
  g_autofree char *problem = quilmare_tunnel_settings_problem(settings);
  if (problem != NULL) {
    g_set_error(error, NM_CONNECTION_ERROR, NM_CONNECTION_ERROR_INVALID_PROPERTY, "%s", problem);
    // Cleared here on failure, so a caller clears `settings` only after TRUE.
    quilmare_tunnel_settings_clear(settings);
    return FALSE;
  }
  return TRUE;
}

// Shows what is wrong as the user types, and tells the dialog to ask again
// whether the profile may be saved.
static void on_changed(QuilmareEditor *self) {
  if (!self->fields_live) return;
  QuilmareTunnelSettings settings;
  g_autoptr(GError) error = NULL;
  // The settings are made only to be checked, and are dropped at once when they are good.
  if (fields_to_settings(self, &settings, &error)) {
    quilmare_tunnel_settings_clear(&settings);
    gtk_label_set_text(GTK_LABEL(self->problem), "");
  } else {
    g_autofree char *text = g_strdup_printf("Cannot save: %s.", error->message);
    gtk_label_set_text(GTK_LABEL(self->problem), text);
  }
  // Emitted for good and bad fields alike, since the dialog has to learn that the profile can no
  // longer be saved as well as that it can again.
  g_signal_emit_by_name(self, "changed");
}

// Changes only how the credentials are displayed, so it neither checks the fields nor emits
// "changed".
static void on_show_credentials(QuilmareEditor *self) {
  if (!self->fields_live) return;
  for (gsize index = 0; index < G_N_ELEMENTS(self->credentials); index++) {
    gtk_entry_set_visibility(GTK_ENTRY(self->credentials[index]), check_active(self->show_credentials));
  }
}

// The editor's reference keeps the grid object in memory after it is destroyed, but its children
// may be gone, so a check of `grid` for NULL would not do in place of this flag.
static void on_destroy(QuilmareEditor *self) { self->fields_live = FALSE; }

// The underscore in `label_text` marks the letter that, with Alt, moves the focus to `field`; this
// works only through the mnemonic widget set here. Returns `field`, so that build can make, place
// and keep it in one statement.
static GtkWidget *add_row(QuilmareEditor *self, int row, const char *label_text, GtkWidget *field, const char *name) {
  GtkWidget *label = gtk_label_new_with_mnemonic(label_text);
  gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_widget_set_name(field, name);
  gtk_widget_set_hexpand(field, TRUE);
  gtk_grid_attach(GTK_GRID(self->grid), label, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(self->grid), field, 1, row, 1, 1);
  return field;
}

// The text goes in before the signal is connected, so filling a field does not count as a change
// by the user. The swapped connection passes the editor as the first argument, as on_changed
// expects.
static GtkWidget *text_field(QuilmareEditor *self, const char *text) {
  GtkWidget *entry = gtk_entry_new();
  set_entry_text(entry, text);
  g_signal_connect_swapped(entry, "changed", G_CALLBACK(on_changed), self);
  return entry;
}

// What the profile holds for `key`, or `fallback` when it holds nothing.
static const char *data_item(NMSettingVpn *setting, const char *key, const char *fallback) {
  const char *value = nm_setting_vpn_get_data_item(setting, key);
  return value != NULL ? value : fallback;
}

// A secret that the profile does not carry shows as an empty field, never as NULL, which the
// entry's text call does not take.
static const char *secret(NMSettingVpn *setting, const char *key) {
  const char *value = nm_setting_vpn_get_secret(setting, key);
  return value != NULL ? value : "";
}

// The fields show the profile's entries as they stand, the port as its text,
// so that one that cannot be saved is seen and said, and nothing else is
// lost by mending it.
static void build(QuilmareEditor *self, NMSettingVpn *setting) {
  self->grid = gtk_grid_new();
  // A new widget has only a floating reference. Sinking it makes the editor an owner, so the grid
  // stays valid when the dialog lets go of it, until dispose.
  g_object_ref_sink(self->grid);
  gtk_grid_set_row_spacing(GTK_GRID(self->grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(self->grid), 12);
#if GTK_CHECK_VERSION(4, 0, 0)
  gtk_widget_set_margin_start(self->grid, 12);
  gtk_widget_set_margin_end(self->grid, 12);
  gtk_widget_set_margin_top(self->grid, 12);
  gtk_widget_set_margin_bottom(self->grid, 12);
#else
  gtk_container_set_border_width(GTK_CONTAINER(self->grid), 12);
#endif
  int row = 0;
  self->address = add_row(self, row++, "_Server address", text_field(self, data_item(setting, QUILMARE_KEY_ADDRESS, "")),
                          "address");
  // Used only when the profile has no port. The entry copies the text, so it can be freed at the
  // end of this function.
  g_autofree char *default_port = g_strdup_printf("%d", QUILMARE_DEFAULT_PORT);
  self->port = add_row(self, row++, "_Port", text_field(self, data_item(setting, QUILMARE_KEY_PORT, default_port)),
                       "port");
  gtk_entry_set_input_purpose(GTK_ENTRY(self->port), GTK_INPUT_PURPOSE_DIGITS);
  gtk_entry_set_placeholder_text(GTK_ENTRY(self->port), "1-65535");
  const char *credential_names[3] = {QUILMARE_KEY_UUID, QUILMARE_KEY_PUBLIC_KEY, QUILMARE_KEY_SHORT_ID};
  const char *credential_mnemonics[3] = {"_User ID", "Public _key", "Short _ID"};
  for (gsize index = 0; index < G_N_ELEMENTS(credential_names); index++) {
    GtkWidget *entry = text_field(self, secret(setting, credential_names[index]));
    // Hidden from the start, to match the check button below, which starts unticked.
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    self->credentials[index] = add_row(self, row++, credential_mnemonics[index], entry, credential_names[index]);
    // The result of the lookup is ignored, so this value has to stand for the case where it fails.
    NMSettingSecretFlags flags = NM_SETTING_SECRET_FLAG_NONE;
    (void)nm_setting_get_secret_flags(NM_SETTING(setting), credential_names[index], &flags, NULL);
    // The storage menu: for all users, for this user only, ask every time,
    // not required.
    nma_utils_setup_password_storage(entry, flags, NM_SETTING(setting), credential_names[index], TRUE, FALSE);
  }
  self->show_credentials = gtk_check_button_new_with_mnemonic("Sho_w credentials");
  gtk_widget_set_name(self->show_credentials, "show-credentials");
  g_signal_connect_swapped(self->show_credentials, "toggled", G_CALLBACK(on_show_credentials), self);
  gtk_grid_attach(GTK_GRID(self->grid), self->show_credentials, 1, row++, 1, 1);
  self->sni = add_row(self, row++, "Server _name (SNI)", text_field(self, data_item(setting, QUILMARE_KEY_SNI, "")),
                      "sni");
  self->flow = add_row(self, row++, "_Flow", text_field(self, data_item(setting, QUILMARE_KEY_FLOW, "")), "flow");
  self->security = add_row(self, row++, "Se_curity",
                           text_field(self, data_item(setting, QUILMARE_KEY_SECURITY, QUILMARE_DEFAULT_SECURITY)),
                           "security");
  self->allow_insecure = gtk_check_button_new_with_mnemonic("_Allow an insecure connection");
  gtk_widget_set_name(self->allow_insecure, "allowInsecure");
  // Only the exact text "true" ticks the button. A missing entry, or one such as "yes", shows as
  // unticked and is written as "false" at the next save.
  set_check_active(self->allow_insecure, g_strcmp0(data_item(setting, QUILMARE_KEY_ALLOW_INSECURE, ""), "true") == 0);
  g_signal_connect_swapped(self->allow_insecure, "toggled", G_CALLBACK(on_changed), self);
  gtk_grid_attach(GTK_GRID(self->grid), self->allow_insecure, 1, row++, 1, 1);
  self->problem = gtk_label_new("");
  gtk_widget_set_name(self->problem, "problem");
  gtk_label_set_xalign(GTK_LABEL(self->problem), 0.0f);
  set_label_wrap(self->problem);
  gtk_grid_attach(GTK_GRID(self->grid), self->problem, 0, row++, 2, 1);
#if !GTK_CHECK_VERSION(4, 0, 0)
  // GTK 3 widgets start out hidden, GTK 4 widgets visible.
  gtk_widget_show_all(self->grid);
#endif
  g_signal_connect_swapped(self->grid, "destroy", G_CALLBACK(on_destroy), self);
  // Set last, once each field that on_changed reads exists.
  self->fields_live = TRUE;
}

// Lent without a new reference; the editor keeps its own until dispose.
static GObject *get_widget(NMVpnEditor *editor) { return G_OBJECT(((QuilmareEditor *)editor)->grid); }

static gboolean update_connection(NMVpnEditor *editor, NMConnection *connection, GError **error) {
  QuilmareEditor *self = (QuilmareEditor *)editor;
  if (!self->fields_live) {
    g_set_error(error, NM_CONNECTION_ERROR, NM_CONNECTION_ERROR_FAILED, "the editor's fields are gone");
    return FALSE;
  }
  QuilmareTunnelSettings settings;
  // The error is already set and the settings are already cleared when this fails, and the profile
  // has not been touched.
  if (!fields_to_settings(self, &settings, error)) return FALSE;
  // The profile's own setting is changed in place, so that what the user
  // set beside the nine stays as it was.
  NMSettingVpn *setting = nm_connection_get_setting_vpn(connection);
  if (setting == NULL) {
    setting = NM_SETTING_VPN(nm_setting_vpn_new());
    // The connection takes over the new setting, and `setting` stays usable as a borrowed pointer.
    nm_connection_add_setting(connection, NM_SETTING(setting));
  }
  g_object_set(setting, NM_SETTING_VPN_SERVICE_TYPE, QUILMARE_TUNNEL_BUNDLE_ID, NULL);
  // Writes all three credentials whatever their storage; the loop below then removes those that
  // are not to be kept. In the reverse order the removed ones would come back.
  quilmare_vpn_setting_set(setting, &settings);
  const char *credential_names[3] = {QUILMARE_KEY_UUID, QUILMARE_KEY_PUBLIC_KEY, QUILMARE_KEY_SHORT_ID};
  for (gsize index = 0; index < G_N_ELEMENTS(credential_names); index++) {
    // A credential kept for this user only has a flag that the test below does not look for, so
    // its text stays in the setting.
    const NMSettingSecretFlags flags = nma_utils_menu_to_secret_flags(self->credentials[index]);
    nm_setting_set_secret_flags(NM_SETTING(setting), credential_names[index], flags, NULL);
    // A credential asked for every time, or not required, is kept nowhere.
    if (flags & (NM_SETTING_SECRET_FLAG_NOT_SAVED | NM_SETTING_SECRET_FLAG_NOT_REQUIRED)) {
      nm_setting_vpn_remove_secret(setting, credential_names[index]);
    }
    nma_utils_update_password_storage(self->credentials[index], flags, NM_SETTING(setting), credential_names[index]);
  }
  quilmare_tunnel_settings_clear(&settings);
  return TRUE;
}

// GObject may run dispose more than once, so the grid is tested for NULL and cleared. The handlers
// on the grid go before the reference does: the dialog may still hold the grid, and its "destroy"
// would otherwise call on_destroy with an editor that is gone.
static void dispose(GObject *object) {
  QuilmareEditor *self = (QuilmareEditor *)object;
  self->fields_live = FALSE;
  if (self->grid != NULL) g_signal_handlers_disconnect_by_data(self->grid, self);
  g_clear_object(&self->grid);
  G_OBJECT_CLASS(quilmare_editor_parent_class)->dispose(object);
}

static void quilmare_editor_init(QuilmareEditor *self) { (void)self; }

static void quilmare_editor_class_init(QuilmareEditorClass *class) { G_OBJECT_CLASS(class)->dispose = dispose; }

static void quilmare_editor_interface_init(NMVpnEditorInterface *interface) {
  interface->get_widget = get_widget;
  interface->update_connection = update_connection;
}

// A profile without a VPN setting is shown through a temporary empty one, so the fields take their
// defaults. The profile itself stays unchanged until update_connection adds a setting to it.
NMVpnEditor *quilmare_editor_new(NMConnection *connection, GError **error) {
  NMSettingVpn *setting = nm_connection_get_setting_vpn(connection);
  g_autoptr(NMSettingVpn) fresh = NULL;
  if (setting == NULL) {
    fresh = NM_SETTING_VPN(nm_setting_vpn_new());
    setting = fresh;
  }
  QuilmareEditor *self = g_object_new(quilmare_editor_get_type(), NULL);
  build(self, setting);
  // Run once by hand, so that a profile that is already wrong, or a new one still lacking
  // something, shows its problem before the first edit.
  on_changed(self);
  (void)error;
  return NM_VPN_EDITOR(self);
}
