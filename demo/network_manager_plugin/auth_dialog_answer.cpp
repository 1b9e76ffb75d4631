// SPDX-License-Identifier: Apache-2.0
#include "auth_dialog_answer.h"

#include <algorithm>

#include "network_manager.h"

#include "credentials.h"

namespace {

// Decides which credentials a VPN connection needs and which of them the user must supply, then
// puts the outcome into text. planAuth turns the hints, connection data and known secrets into a
// plan; externalUiKeyFile renders the whole plan for a caller that does its own asking, while
// secretsReply needs only the entries, once any typed values are in them. Nothing is kept between
// calls.
const char* const kMessageHint = "x-vpn-message:";

std::string label(const std::string& credential) {
  if (credential == "uuid") return "UUID:";
  if (credential == "publicKey") return "Public key:";
  return "Short ID:";
}

}  // namespace

bool AuthPlan::asksUser() const {
  return std::any_of(credentials.begin(), credentials.end(), [](const CredentialEntry& entry) { return entry.ask; });
}

AuthPlan planAuth(const AuthRequest& request) {
  AuthPlan plan;
  plan.title = "Authenticate VPN " + request.connectionName;
  std::vector<std::string> hinted;
  for (const auto& hint : request.hints) {
    if (hint.rfind(kMessageHint, 0) == 0) {
      // The first message that is not empty wins; later ones are dropped.
      if (plan.description.empty()) plan.description = hint.substr(std::string(kMessageHint).size());
    } else if (isCredential(hint)) {
      hinted.push_back(hint);
    }
  }
  if (plan.description.empty()) {
    plan.description = "The VPN connection \xe2\x80\x9c" + request.connectionName + "\xe2\x80\x9d needs its credentials.";
  }
  // Hints of either kind count here, so a message alone switches off the choice by
  // credentialRequired and selects no credential.
  const bool anyHints = !request.hints.empty();
  // Walking the fixed names keeps the plan in their order and lists a credential once, even if it
  // was hinted twice.
  for (const char* credential : kCredentialNames) {
    const bool isHinted = std::find(hinted.begin(), hinted.end(), credential) != hinted.end();
    if (anyHints ? !isHinted : !credentialRequired(request.data, credential)) continue;
    CredentialEntry entry{credential, label(credential), std::nullopt, false};
    const bool notSaved = (credentialFlags(request.data, credential) & NM_SETTING_SECRET_FLAG_NOT_SAVED) != 0;
    const auto known = request.secrets.find(credential);
    // A secret flagged as not saved is left out even when the request carries it, so the entry has
    // no value and is asked for whenever interaction is allowed.
    if (!notSaved && known != request.secrets.end()) entry.value = known->second;
    entry.ask = request.allowInteraction && (isHinted || request.reprompt || !entry.value);
    plan.credentials.push_back(entry);
  }
  return plan;
}

std::string externalUiKeyFile(const AuthPlan& plan) {
  GKeyFile* file = g_key_file_new();
  const char* const group = "VPN Plugin UI";
  g_key_file_set_integer(file, group, "Version", 2);
  g_key_file_set_string(file, group, "Description", plan.description.c_str());
  g_key_file_set_string(file, group, "Title", plan.title.c_str());
  for (const auto& entry : plan.credentials) {
    g_key_file_set_string(file, entry.name.c_str(), "Value", entry.value.value_or("").c_str());
    g_key_file_set_string(file, entry.name.c_str(), "Label", entry.label.c_str());
    g_key_file_set_boolean(file, entry.name.c_str(), "IsSecret", TRUE);
    g_key_file_set_boolean(file, entry.name.c_str(), "ShouldAsk", entry.ask);
  }
  gchar* text = g_key_file_to_data(file, nullptr, nullptr);
  std::string result = text;
  g_free(text);
  g_key_file_unref(file);
  return result;
}

std::optional<std::string> secretsReply(const std::vector<CredentialEntry>& credentials) {
  std::string reply;
  for (const auto& entry : credentials) {
    // Only an absent value is skipped; an empty string is still sent, as a name followed by an
    // empty line.
    if (!entry.value) continue;
    if (entry.value->find('\n') != std::string::npos) return std::nullopt;
    reply += entry.name + "\n" + *entry.value + "\n";
  }
  // One entry "uuid" with value "abc" gives "uuid\nabc\n\n\n"; no values at all give just the two
  // line breaks.
  return reply + "\n\n";
}
