// SPDX-License-Identifier: Apache-2.0
// nm-quilmare-auth-dialog: the auth dialog of the Quilmare tunnel's VPN
// plugin. The user's secret agent (nm-applet, GNOME Shell, nmcli) runs it
// with the connection's name, uuid and service, writes the connection's
// vpn.data and known vpn.secrets on its standard input ("DATA_KEY=" ...
// "DONE"), and reads the credentials back from its standard output. In
// external UI mode it writes instead a key file saying what to ask, and the
// agent asks in its own prompt; otherwise it asks in a window of its own.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "network_manager.h"

#include "auth_dialog_answer.h"
#include "auth_dialog_window.h"

namespace {

const char* const kProgram = "nm-quilmare-auth-dialog";

int fail(const std::string& why) {
  std::cerr << kProgram << ": " << why << std::endl;
  return 1;
}

std::map<std::string, std::string> entries(GHashTable* table) {
  std::map<std::string, std::string> result;
  if (table == nullptr) return result;
  GHashTableIter iterator;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&iterator, table);
  while (g_hash_table_iter_next(&iterator, &key, &value)) {
    result[static_cast<const char*>(key)] = static_cast<const char*>(value);
  }
  return result;
}

bool writeAll(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The agent writes "QUIT" once it has read the answer; the dialog stays
// until then, for at most 20 seconds, or until its standard input ends.
void waitForQuit() {
  std::string heard;
  const std::time_t end = std::time(nullptr) + 20;
  while (std::time(nullptr) < end && heard.size() <= 10) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    heard += c;
    if (heard.find("QUIT") != std::string::npos) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_autofree gchar* uuid = nullptr;
  g_autofree gchar* name = nullptr;
  g_autofree gchar* service = nullptr;
  gboolean allowInteraction = FALSE;
  gboolean reprompt = FALSE;
  gboolean externalUi = FALSE;
  g_auto(GStrv) hints = nullptr;
  GOptionEntry options[] = {
      {"reprompt", 'r', 0, G_OPTION_ARG_NONE, &reprompt, "Ask again for credentials already known", nullptr},
      {"uuid", 'u', 0, G_OPTION_ARG_STRING, &uuid, "The UUID of the VPN connection", "UUID"},
      {"name", 'n', 0, G_OPTION_ARG_STRING, &name, "The name of the VPN connection", "NAME"},
      {"service", 's', 0, G_OPTION_ARG_STRING, &service, "The VPN service type", "SERVICE"},
      {"allow-interaction", 'i', 0, G_OPTION_ARG_NONE, &allowInteraction, "The user may be asked", nullptr},
      {"external-ui-mode", 0, 0, G_OPTION_ARG_NONE, &externalUi, "Say what to ask; the caller asks", nullptr},
      {"hint", 't', 0, G_OPTION_ARG_STRING_ARRAY, &hints, "A hint from the VPN plugin", "HINT"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext* context = g_option_context_new("- ask for the Quilmare tunnel's credentials");
  g_option_context_add_main_entries(context, options, nullptr);
  GError* error = nullptr;
  const bool parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    const std::string why = error->message;
    g_error_free(error);
    return fail(why);
  }
  if (uuid == nullptr || name == nullptr || service == nullptr) {
    return fail("the connection's --uuid, --name and --service must be given");
  }
  if (std::strcmp(service, QUILMARE_TUNNEL_BUNDLE_ID) != 0) {
    return fail(std::string("this dialog serves only the VPN service ") + QUILMARE_TUNNEL_BUNDLE_ID);
  }

  GHashTable* data = nullptr;
  GHashTable* secrets = nullptr;
  if (!nm_vpn_service_plugin_read_vpn_details(STDIN_FILENO, &data, &secrets)) {
    return fail("no connection details on standard input");
  }
  AuthRequest request;
  request.connectionName = name;
  request.allowInteraction = allowInteraction;
  request.reprompt = reprompt;
  for (gchar** hint = hints; hint != nullptr && *hint != nullptr; ++hint) request.hints.emplace_back(*hint);
  request.data = entries(data);
  request.secrets = entries(secrets);
  g_hash_table_unref(data);
  g_hash_table_unref(secrets);

  AuthPlan plan = planAuth(request);
  if (externalUi) return writeAll(externalUiKeyFile(plan)) ? 0 : fail("cannot write to standard output");

  if (plan.asksUser()) {
    std::string why;
    if (!askInWindow(plan, why)) return fail(why);
  }
  const auto reply = secretsReply(plan.credentials);
  if (!reply) return fail("a credential holds a line break, which the answer cannot carry");
  if (!writeAll(*reply)) return fail("cannot write to standard output");
  waitForQuit();
  return 0;
}
