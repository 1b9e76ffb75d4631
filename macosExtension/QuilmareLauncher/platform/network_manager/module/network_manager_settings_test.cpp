// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quilmare {
namespace {

using Strings = std::map<std::string, std::string>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TunnelProviderManager managerWith(ProviderConfiguration configuration, std::string serverAddress = "vpn.example") {
  TunnelProviderManager manager;
  manager.localizedDescription = "Quilmare";
  manager.protocolConfiguration =
      TunnelProviderProtocol{"com.example.Tunnel", std::move(configuration), std::move(serverAddress)};
  return manager;
}

TEST(NetworkManagerSettingsTest, TheConnectionIsTheUsersOwnVpnProfileThatNeverConnectsByItself) {
  const auto connection = encodeNetworkManagerConnection(managerWith({{"address", std::string("vpn.example")}}),
                                                         "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70", "ada");
  ASSERT_TRUE(connection) << connection.error().description();
  NetworkManagerConnection expected;
  expected.id = "Quilmare";
  expected.uuid = "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70";
  expected.type = "vpn";
  expected.autoconnect = false;
  expected.permissions = {"user:ada:"};
  expected.serviceType = "com.example.Tunnel";
  expected.data = {{"address", "vpn.example"}};
  EXPECT_EQ(*connection, expected);
}

// The nine settings as the launcher gives them, under their own names and
// nothing else: the credentials in the secrets with their flags.
TEST(NetworkManagerSettingsTest, TheNineSettingsAreStoredUnderTheirOwnNamesAndReadBackAsSaved) {
  struct Case {
    const char* name;
    ProviderConfiguration configuration;
    Strings data;
    Strings secrets;
  };
  const ProviderConfiguration defaults = {
      {"address", std::string()}, {"port", std::int64_t{443}}, {"uuid", std::string()},
      {"publicKey", std::string()}, {"shortId", std::string()}, {"sni", std::string()},
      {"flow", std::string()}, {"security", std::string("reality")}, {"allowInsecure", false}};
  const Strings defaultData = {{"address", ""},       {"port", "443"},           {"uuid-flags", "0"},
                               {"publicKey-flags", "0"}, {"shortId-flags", "0"}, {"sni", ""},
                               {"flow", ""},          {"security", "reality"},   {"allowInsecure", "false"}};
  const Case cases[] = {
      {"every default", defaults, defaultData, {{"uuid", ""}, {"publicKey", ""}, {"shortId", ""}}},
      {"every setting set, texts that read as other kinds and non-ASCII",
       {{"address", std::string("vpn.example")},
        {"port", std::int64_t{8443}},
        {"uuid", std::string("c0ffee00-0000-4000-8000-000000000001")},
        {"publicKey", std::string("pk \"quoted\"")},
        {"shortId", std::string("ab12")},
        {"sni", std::string("true")},
        {"flow", std::string("42")},
        {"security", std::string(" Réalité ")},
        {"allowInsecure", true}},
       {{"address", "vpn.example"},
        {"port", "8443"},
        {"uuid-flags", "0"},
        {"publicKey-flags", "0"},
        {"shortId-flags", "0"},
        {"sni", "true"},
        {"flow", "42"},
        {"security", " Réalité "},
        {"allowInsecure", "true"}},
       {{"uuid", "c0ffee00-0000-4000-8000-000000000001"}, {"publicKey", "pk \"quoted\""}, {"shortId", "ab12"}}},
      {"least port", {{"port", kMin}}, {{"port", "-9223372036854775808"}}, {}},
      {"greatest port", {{"port", kMax}}, {{"port", "9223372036854775807"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto address = c.configuration.find("address");
    const std::string serverAddress =
        address == c.configuration.end() ? std::string() : std::get<std::string>(address->second);
    const auto connection = encodeNetworkManagerConnection(managerWith(c.configuration, serverAddress),
                                                           "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70", "ada");
    ASSERT_TRUE(connection) << connection.error().description();
    EXPECT_EQ(connection->data, c.data);
    EXPECT_EQ(connection->secrets, c.secrets);

    const auto decoded = decodeNetworkManagerConnection(*connection);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(decoded->identifier, "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70");
    EXPECT_EQ(decoded->localizedDescription, "Quilmare");
    ASSERT_TRUE(decoded->protocolConfiguration);
    EXPECT_EQ(decoded->protocolConfiguration->providerConfiguration, c.configuration);
    EXPECT_EQ(decoded->protocolConfiguration->serverAddress, serverAddress);
    EXPECT_EQ(decoded->protocolConfiguration->providerBundleIdentifier, "com.example.Tunnel");
  }
}

TEST(NetworkManagerSettingsTest, WhatIsNotASettingOfItsKindIsRefusedWithoutItsValue) {
  struct Case {
    ProviderConfiguration configuration;
    std::string serverAddress;
    const char* error;
  };
  const Case cases[] = {
      {{{"mtu", std::string("s3cr3t")}}, "", "the provider configuration key mtu is not a setting of the profile"},
      {{{"uuid-flags", std::string("s3cr3t")}}, "",
       "the provider configuration key uuid-flags is not a setting of the profile"},
      {{{"quilmare.kind.port", std::string("s3cr3t")}}, "",
       "the provider configuration key quilmare.kind.port is not a setting of the profile"},
      {{{"port", std::string("s3cr3t")}}, "", "the provider configuration entry port is of another kind"},
      {{{"allowInsecure", std::int64_t{1}}}, "", "the provider configuration entry allowInsecure is of another kind"},
      {{{"uuid", true}}, "", "the provider configuration entry uuid is of another kind"},
      {{{"address", std::string("s3cr3t.example")}}, "other.example",
       "the server address is not the provider configuration entry address"},
      {{}, "s3cr3t.example", "the server address is not the provider configuration entry address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto connection = encodeNetworkManagerConnection(managerWith(c.configuration, c.serverAddress), "u", "ada");
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().description(), c.error);
  }
  TunnelProviderManager bare;
  EXPECT_FALSE(encodeNetworkManagerConnection(bare, "u", "ada"));
}

// A D-Bus string ends at a NUL, so a text holding one is refused whole rather
// than stored cut short; the error names the key and never the value.
TEST(NetworkManagerSettingsTest, ATextHoldingANulIsRefusedNamingItsKey) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    ProviderConfiguration configuration;
    std::string serverAddress;
    const char* error;
  };
  const Case cases[] = {
      {"a text", {{"sni", "a\0b"s}}, "", "sni: a NUL character cannot be stored"},
      {"a credential", {{"uuid", "sec\0ret"s}}, "", "uuid: a NUL character cannot be stored"},
      {"a NUL alone", {{"flow", "\0"s}}, "", "flow: a NUL character cannot be stored"},
      {"the address, also the server address", {{"address", "h\0st"s}}, "h\0st"s,
       "address: a NUL character cannot be stored"},
      {"a key", {{"fl\0w"s, "x"s}}, "", "a provider configuration key holds a NUL character, which cannot be stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connection = encodeNetworkManagerConnection(managerWith(c.configuration, c.serverAddress), "u", "ada");
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().description(), c.error);
  }
}

// Profiles as they may lie in NetworkManager's store: saved by an earlier
// version, made or edited by another tool, or missing settings.
TEST(NetworkManagerSettingsTest, StoredProfilesDecodeByTheFixedKinds) {
  struct Case {
    const char* name;
    Strings data;
    Strings secrets;
    ProviderConfiguration expected;  // empty with `error` set
    std::string serverAddress;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"the earlier form, its own entries passed over",
       {{"quilmare.server-address", "vpn.example"},
        {"quilmare.kind.address", "text"},
        {"address", "vpn.example"},
        {"quilmare.kind.port", "integer"},
        {"port", "443"},
        {"quilmare.kind.allowInsecure", "boolean"},
        {"allowInsecure", "false"},
        {"quilmare.kind.uuid", "text"},
        {"uuid-flags", "0"}},
       {{"uuid", "id"}},
       {{"address", std::string("vpn.example")}, {"port", std::int64_t{443}}, {"allowInsecure", false},
        {"uuid", std::string("id")}},
       "vpn.example"},
      {"entries of the user's and credentials outside the secrets left out",
       {{"mtu", "1400"}, {"uuid", "stray"}, {"uuid-flags", "1"}, {"sni", "x"}},
       {{"other-secret", "x"}},
       {{"sni", std::string("x")}},
       ""},
      {"malformed port", {{"port", "44x"}}, {}, {}, "", "vpn.data: port is not an integer"},
      {"port past the range", {{"port", "9223372036854775808"}}, {}, {}, "", "vpn.data: port is not an integer"},
      {"port with a sign", {{"port", "+1"}}, {}, {}, "", "vpn.data: port is not an integer"},
      {"empty port", {{"port", ""}}, {}, {}, "", "vpn.data: port is not an integer"},
      {"malformed boolean", {{"allowInsecure", "yes"}}, {}, {}, "", "vpn.data: allowInsecure is not a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkManagerConnection connection;
    connection.id = "Quilmare";
    connection.uuid = "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70";
    connection.type = "vpn";
    connection.serviceType = "com.example.Tunnel";
    connection.data = c.data;
    connection.secrets = c.secrets;
    const auto decoded = decodeNetworkManagerConnection(connection);
    if (c.error != nullptr) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().description(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(decoded->protocolConfiguration->providerConfiguration, c.expected);
    EXPECT_EQ(decoded->protocolConfiguration->serverAddress, c.serverAddress);
  }
}

// A save over a stored profile: the settings replaced, what the user set
// kept, what an earlier version kept of its own dropped, and each credential
// sent to be stored only where its flags leave it to the system.
TEST(NetworkManagerSettingsTest, ASaveReplacesTheSettingsAndKeepsTheUsersEntriesAndFlags) {
  struct Case {
    const char* name;
    Strings storedData;
    Strings data;     // expected
    Strings secrets;  // expected
  };
  const Case cases[] = {
      {"a profile of the launcher's own as saved",
       {{"address", "old.example"}, {"port", "1"}, {"sni", "not given now"}, {"uuid-flags", "0"},
        {"publicKey-flags", "0"}},
       {{"address", "vpn.example"}, {"port", "8443"}, {"uuid-flags", "0"}, {"publicKey-flags", "0"}},
       {{"uuid", "id"}, {"publicKey", "pk"}}},
      {"an entry the user added stays",
       {{"address", "old.example"}, {"mtu", "1400"}, {"uuid-flags", "0"}},
       {{"address", "vpn.example"}, {"port", "8443"}, {"mtu", "1400"}, {"uuid-flags", "0"},
        {"publicKey-flags", "0"}},
       {{"uuid", "id"}, {"publicKey", "pk"}}},
      {"the earlier form's own entries go",
       {{"quilmare.server-address", "old.example"},
        {"quilmare.kind.address", "text"},
        {"quilmare.kind.uuid", "text"},
        {"address", "old.example"},
        {"uuid-flags", "0"},
        {"quilmare.other", "kept: not the earlier form's"}},
       {{"address", "vpn.example"}, {"port", "8443"}, {"uuid-flags", "0"}, {"publicKey-flags", "0"},
        {"quilmare.other", "kept: not the earlier form's"}},
       {{"uuid", "id"}, {"publicKey", "pk"}}},
      {"agent-owned and never saved stay out of the system's secrets",
       {{"uuid-flags", "1"}, {"publicKey-flags", "2"}},
       {{"address", "vpn.example"}, {"port", "8443"}, {"uuid-flags", "1"}, {"publicKey-flags", "2"}},
       {}},
      {"not required, which NetworkManager does not store either",
       {{"uuid-flags", "4"}, {"publicKey-flags", "0"}},
       {{"address", "vpn.example"}, {"port", "8443"}, {"uuid-flags", "4"}, {"publicKey-flags", "0"}},
       {{"publicKey", "pk"}}},
      {"flags that do not read as a number are the system's, as NetworkManager reads them",
       {{"uuid-flags", "agent"}, {"publicKey-flags", "-1"}},
       {{"address", "vpn.example"}, {"port", "8443"}, {"uuid-flags", "agent"}, {"publicKey-flags", "-1"}},
       {{"uuid", "id"}, {"publicKey", "pk"}}},
  };
  const auto saved = encodeNetworkManagerConnection(
      managerWith({{"address", std::string("vpn.example")}, {"port", std::int64_t{8443}},
                   {"uuid", std::string("id")}, {"publicKey", std::string("pk")}},
                  "vpn.example"),
      "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70", "ada");
  ASSERT_TRUE(saved) << saved.error().description();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkManagerConnection stored;
    stored.id = "Old name";
    stored.uuid = saved->uuid;
    stored.type = "vpn";
    stored.permissions = {"user:ada:"};
    stored.serviceType = "com.example.Tunnel";
    stored.data = c.storedData;
    stored.secrets = {{"uuid", "old"}, {"shortId", "old"}};
    const NetworkManagerConnection merged = mergeNetworkManagerConnection(stored, *saved);
    EXPECT_EQ(merged.data, c.data);
    EXPECT_EQ(merged.secrets, c.secrets);
    EXPECT_EQ(merged.id, "Quilmare");
    EXPECT_EQ(merged.serviceType, "com.example.Tunnel");
    EXPECT_EQ(merged.permissions, std::vector<std::string>{"user:ada:"});
  }
}

// What a secret agent answers: each credential whose flags keep it out of
// NetworkManager's store, as NetworkManager reads the flags.
TEST(NetworkManagerSettingsTest, AgentsAnswerTheCredentialsTheFlagsLeaveOutOfTheSystemsStore) {
  const Strings credentials = {{"uuid", "id"}, {"publicKey", "pk"}, {"shortId", ""}};
  struct Case {
    const char* name;
    Strings data;
    Strings answered;
  };
  const Case cases[] = {
      {"no flags: the system's", {}, {}},
      {"flags 0: the system's", {{"uuid-flags", "0"}, {"publicKey-flags", "0"}, {"shortId-flags", "0"}}, {}},
      {"agent-owned", {{"uuid-flags", "1"}}, {{"uuid", "id"}}},
      {"never saved, also when empty", {{"publicKey-flags", "2"}, {"shortId-flags", "2"}},
       {{"publicKey", "pk"}, {"shortId", ""}}},
      {"not required", {{"shortId-flags", "4"}}, {{"shortId", ""}}},
      {"agent-owned and not required", {{"uuid-flags", "5"}}, {{"uuid", "id"}}},
      {"flags that are not a number: the system's",
       {{"uuid-flags", "1x"}, {"shortId-flags", "4294967296"}},
       {}},
      {"another entry's flags are not a credential's", {{"other-flags", "1"}, {"uuidflags", "1"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secretsLeftToAgents(c.data, credentials), c.answered);
  }
}

TEST(ConnectionStatusOf, GoingDownIsDisconnectingOtherwiseTheVpnStateTells) {
  using S = VpnConnectionStatus;
  const struct {
    std::uint32_t active;
    std::uint32_t vpn;
    VpnConnectionStatus expected;
  } cases[] = {
      {kActiveActivating, kVpnPrepare, S::connecting},     {kActiveActivating, kVpnNeedAuth, S::connecting},
      {kActiveActivating, kVpnConnect, S::connecting},     {kActiveActivating, kVpnIpConfigGet, S::connecting},
      {kActiveActivated, kVpnActivated, S::connected},     {kActiveActivating, kVpnFailed, S::disconnected},
      {kActiveActivated, kVpnDisconnected, S::disconnected},
      {kActiveDeactivating, kVpnActivated, S::disconnecting},
      {kActiveDeactivating, kVpnUnknown, S::disconnecting},
      {kActiveDeactivated, kVpnActivated, S::disconnected},
      // The VPN's state not known: the active connection's own tells.
      {kActiveActivating, kVpnUnknown, S::connecting},     {kActiveActivated, kVpnUnknown, S::connected},
      {kActiveUnknown, kVpnUnknown, S::disconnected},      {kActiveActivated, 99, S::disconnected},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectionStatusOf(c.active, c.vpn), c.expected) << c.active << ", " << c.vpn;
  }
}

}  // namespace
}  // namespace quilmare
