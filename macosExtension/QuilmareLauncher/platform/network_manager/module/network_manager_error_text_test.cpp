// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_error_text.h"

#include <gtest/gtest.h>

namespace quilmare {
namespace {

// Checks withoutCredentials, which takes an error and a tunnel manager and gives back the error to
// show. The helper builds a manager whose configuration carries the two given values beside an
// empty shortId and a fixed sni. A table then runs one error after another against such a manager
// and compares the whole description, so the kept method and error name are checked along with the
// message or the note in its place. A last check puts the quoted value in publicKey instead of
// uuid.
TunnelProviderManager managerWithCredentials(std::string uuid, std::string publicKey) {
  TunnelProviderManager manager;
  manager.protocolConfiguration = TunnelProviderProtocol{
      "com.example.Tunnel",
      {{"uuid", std::move(uuid)}, {"publicKey", std::move(publicKey)}, {"shortId", std::string()},
       {"sni", std::string("example.org")}},
      "vpn.example"};
  return manager;
}

TEST(NetworkManagerErrorText, AMessageQuotingACredentialIsWithheldWholeAndAnyOtherPassedOn) {
  struct Case {
    const char* name;
    const char* uuid;
    Error error;
    const char* shown;
  };
  // An Error is made of a method, a D-Bus error name and a message, and its description joins them
  // with ": ". An empty name leaves its part out, so the last row reads "GetSettings" followed at
  // once by the note. In the row with separators of its own, "vpn: data: " must go too: the
  // message is dropped from its start, not from its last ": ".
  const Case cases[] = {
      {"no credential in the message", "c0ffee00-secret",
       Error("Update2", "org.freedesktop.NetworkManager.Settings.InvalidProperty", "vpn.data: invalid"),
       "Update2: org.freedesktop.NetworkManager.Settings.InvalidProperty: vpn.data: invalid"},
      {"a long credential", "c0ffee00-secret",
       Error("AddConnection2", "org.freedesktop.DBus.Error.InvalidArgs", "bad value 'c0ffee00-secret' here"),
       "AddConnection2: org.freedesktop.DBus.Error.InvalidArgs (NetworkManager's message withheld: it quotes a "
       "credential)"},
      // The method and the error name hold a "U" and an "I": only the message counts.
      {"a one-letter credential", "U", Error("Update2", "org.freedesktop.DBus.Error.InvalidArgs", "Unknown key"),
       "Update2: org.freedesktop.DBus.Error.InvalidArgs (NetworkManager's message withheld: it quotes a credential)"},
      {"a one-letter credential not in the message", "U",
       Error("Update2", "org.freedesktop.DBus.Error.InvalidArgs", "bad key"), "Update2: org.freedesktop.DBus.Error.InvalidArgs: bad key"},
      // The empty shortId quotes nothing, though every text holds the empty text.
      {"an empty credential", "", Error("ActivateConnection", "org.freedesktop.NetworkManager.Failed", "refused"),
       "ActivateConnection: org.freedesktop.NetworkManager.Failed: refused"},
      {"a message with separators of its own", "k3y",
       Error("Update2", "org.freedesktop.NetworkManager.Failed", "vpn: data: k3y"),
       "Update2: org.freedesktop.NetworkManager.Failed (NetworkManager's message withheld: it quotes a credential)"},
      {"an error without a name", "k3y", Error("GetSettings", "", "no reply for k3y"),
       "GetSettings (NetworkManager's message withheld: it quotes a credential)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No message in the table holds "public-key-value", so the uuid alone decides whether a row's
    // message is withheld.
    const Error shown = withoutCredentials(c.error, managerWithCredentials(c.uuid, "public-key-value"));
    EXPECT_EQ(shown.description(), c.shown);
  }
  // The other credentials count as much as the first.
  EXPECT_EQ(withoutCredentials(Error("Update2", "a.B", "quoting public-key-value"), managerWithCredentials("x", "public-key-value"))
                .description(),
            "Update2: a.B (NetworkManager's message withheld: it quotes a credential)");
}

}  // namespace
}  // namespace quilmare
