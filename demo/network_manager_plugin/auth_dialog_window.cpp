// SPDX-License-Identifier: Apache-2.0
#include "auth_dialog_window.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

namespace {

// Asks for the plan's marked credentials in a modal GTK dialog and writes what was typed back into
// the same plan. askInWindow builds one masked field per entry to ask, runs the dialog, and copies
// the fields only on acceptance, so a cancel leaves the plan untouched. showTyped, the check
// button's handler, masks or reveals them all through a pointer to askInWindow's local vector,
// which outlives the dialog because the dialog is destroyed before that function returns.
void showTyped(GtkToggleButton* toggle, gpointer entries) {
  for (GtkWidget* entry : *static_cast<std::vector<GtkWidget*>*>(entries)) {
    gtk_entry_set_visibility(GTK_ENTRY(entry), gtk_toggle_button_get_active(toggle));
  }
}

}  // namespace

bool askInWindow(AuthPlan& plan, std::string& error) {
  // Unlike gtk_init, this returns false when no display can be opened, so the caller gets an error
  // to report instead of the process ending.
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open a window: no display";
    return false;
  }
  GtkWidget* dialog = gtk_dialog_new_with_buttons(plan.title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "C_onnect", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_icon_name(GTK_WINDOW(dialog), "dialog-password");
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 12);

  GtkWidget* message = gtk_label_new(plan.description.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_xalign(GTK_LABEL(message), 0);
  gtk_box_pack_start(GTK_BOX(content), message, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  // Holds pointers into plan.credentials, so that vector must not grow or be reordered until the
  // values are copied back.
  std::vector<std::pair<CredentialEntry*, GtkWidget*>> asked;
  std::vector<GtkWidget*> entries;
  int row = 0;
  for (auto& credential : plan.credentials) {
    if (!credential.ask) continue;
    GtkWidget* label = gtk_label_new(credential.label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 1);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    // Enter in a field triggers the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 36);
    gtk_widget_set_hexpand(entry, TRUE);
    if (credential.value) gtk_entry_set_text(GTK_ENTRY(entry), credential.value->c_str());
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
    asked.emplace_back(&credential, entry);
    entries.push_back(entry);
    ++row;
  }
  GtkWidget* show = gtk_check_button_new_with_mnemonic("_Show credentials");
  g_signal_connect(show, "toggled", G_CALLBACK(showTyped), &entries);
  gtk_grid_attach(GTK_GRID(grid), show, 1, row, 1, 1);
  gtk_box_pack_start(GTK_BOX(content), grid, FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);
  if (!entries.empty()) gtk_widget_grab_focus(entries.front());

  // Closing the window yields a different response from OK, so it counts as a cancel.
  const bool taken = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  if (taken) {
    // The text belongs to the field, so it is copied before the dialog is destroyed. A field left
    // blank becomes an empty value, not an absent one.
    for (auto& [credential, entry] : asked) credential->value = gtk_entry_get_text(GTK_ENTRY(entry));
  } else {
    error = "the user cancelled";
  }
  // The pending events are then handled by hand, since no main loop runs after this to take the
  // window off the screen.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return taken;
}
