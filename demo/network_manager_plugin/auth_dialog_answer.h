// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// What NetworkManager (through the user's secret agent) asks the auth dialog.
struct AuthRequest {
  std::string connectionName;
  bool allowInteraction = false;
  bool reprompt = false;
  // The plugin's hints: credential names to ask for, and "x-vpn-message:<text>".
  std::vector<std::string> hints;
  std::map<std::string, std::string> data;     // vpn.data
  std::map<std::string, std::string> secrets;  // the vpn.secrets known so far
};

// One credential the answer is to hold.
struct CredentialEntry {
  std::string name;   // "uuid", "publicKey" or "shortId"
  std::string label;  // what the user is shown
  std::optional<std::string> value;  // the one known and saved, if any
  bool ask = false;   // the user is to be asked for it
};

struct AuthPlan {
  std::string title;
  std::string description;
  std::vector<CredentialEntry> credentials;  // those the tunnel needs
  bool asksUser() const;
};

// Which credentials the answer holds and which the user is asked for: those
// hinted when there are hints, else every one that is required; asked when
// interaction is allowed and it is hinted, unknown, not to be saved, or a
// reprompt was asked for.
AuthPlan planAuth(const AuthRequest& request);

// The key file GNOME Shell and nmcli read in external UI mode: they ask the
// user themselves.
std::string externalUiKeyFile(const AuthPlan& plan);

// The answer on standard output: "<name>\n<value>\n" for each credential
// with a value, then an empty line; nothing when a value holds a line break,
// which the answer cannot carry.
std::optional<std::string> secretsReply(const std::vector<CredentialEntry>& credentials);
