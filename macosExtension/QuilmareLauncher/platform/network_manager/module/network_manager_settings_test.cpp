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
  const auto connection = encodeNetworkManagerConnection(managerWith({}), "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70", "ada");
  ASSERT_TRUE(connection) << connection.error().description();
  NetworkManagerConnection expected;
  expected.id = "Quilmare";
  expected.uuid = "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70";
  expected.type = "vpn";
  expected.autoconnect = false;
  expected.permissions = {"user:ada:"};
  expected.serviceType = "com.example.Tunnel";
  expected.data = {{"quilmare.server-address", "vpn.example"}};
  EXPECT_EQ(*connection, expected);
}

// What each entry becomes in vpn.data and vpn.secrets, and that it comes back
// as it was.
TEST(NetworkManagerSettingsTest, EachEntryIsStoredAsItsKindAndReadBackAsSaved) {
  struct Case {
    const char* name;
    ProviderConfiguration configuration;
    Strings data;  // beside the server address
    Strings secrets;
  };
  const Case cases[] = {
      {"text", {{"sni", std::string("example.org")}}, {{"sni", "example.org"}, {"quilmare.kind.sni", "text"}}, {}},
      {"empty text", {{"flow", std::string()}}, {{"flow", ""}, {"quilmare.kind.flow", "text"}}, {}},
      {"text that reads as another kind",
       {{"flow", std::string("42")}, {"sni", std::string("true")}},
       {{"flow", "42"}, {"quilmare.kind.flow", "text"}, {"sni", "true"}, {"quilmare.kind.sni", "text"}},
       {}},
      {"integer", {{"port", std::int64_t{443}}}, {{"port", "443"}, {"quilmare.kind.port", "integer"}}, {}},
      {"least integer",
       {{"port", kMin}},
       {{"port", "-9223372036854775808"}, {"quilmare.kind.port", "integer"}},
       {}},
      {"greatest integer", {{"port", kMax}}, {{"port", "9223372036854775807"}, {"quilmare.kind.port", "integer"}}, {}},
      {"booleans",
       {{"allowInsecure", true}, {"other", false}},
       {{"allowInsecure", "true"},
        {"quilmare.kind.allowInsecure", "boolean"},
        {"other", "false"},
        {"quilmare.kind.other", "boolean"}},
       {}},
      {"credentials only in the secrets, also when empty",
       {{"uuid", std::string("c0ffee00-0000-4000-8000-000000000001")},
        {"publicKey", std::string("pk")},
        {"shortId", std::string()}},
       {{"uuid-flags", "0"},
        {"publicKey-flags", "0"},
        {"shortId-flags", "0"},
        {"quilmare.kind.uuid", "text"},
        {"quilmare.kind.publicKey", "text"},
        {"quilmare.kind.shortId", "text"}},
       {{"uuid", "c0ffee00-0000-4000-8000-000000000001"}, {"publicKey", "pk"}, {"shortId", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TunnelProviderManager manager = managerWith(c.configuration);
    const auto connection = encodeNetworkManagerConnection(manager, "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70", "ada");
    ASSERT_TRUE(connection) << connection.error().description();
    Strings data = c.data;
    data["quilmare.server-address"] = "vpn.example";
    EXPECT_EQ(connection->data, data);
    EXPECT_EQ(connection->secrets, c.secrets);

    const auto decoded = decodeNetworkManagerConnection(*connection);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(decoded->identifier, "0f8e1c3a-5d2b-4c7e-9a61-2b3c4d5e6f70");
    EXPECT_EQ(decoded->localizedDescription, "Quilmare");
    ASSERT_TRUE(decoded->protocolConfiguration);
    EXPECT_EQ(decoded->protocolConfiguration->providerConfiguration, c.configuration);
    EXPECT_EQ(decoded->protocolConfiguration->serverAddress, "vpn.example");
    EXPECT_EQ(decoded->protocolConfiguration->providerBundleIdentifier, "com.example.Tunnel");
  }
}

TEST(NetworkManagerSettingsTest, KeysThatWouldPassForOurOwnEntriesOrFlagsAreRefusedWithoutTheirValue) {
  for (const char* key : {"quilmare.server-address", "quilmare.kind.port", "quilmare.x", "uuid-flags", "x-flags"}) {
    SCOPED_TRACE(key);
    const auto connection = encodeNetworkManagerConnection(managerWith({{key, std::string("s3cr3t")}}), "u", "ada");
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error().description().find(key), std::string::npos);
    EXPECT_EQ(connection.error().description().find("s3cr3t"), std::string::npos);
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
      {"a text", {{"sni", "a\0b"s}}, "vpn.example", "sni: a NUL character cannot be stored"},
      {"a credential", {{"uuid", "sec\0ret"s}}, "vpn.example", "uuid: a NUL character cannot be stored"},
      {"a NUL alone", {{"flow", "\0"s}}, "vpn.example", "flow: a NUL character cannot be stored"},
      {"the address, also the server address", {{"address", "h\0st"s}}, "h\0st"s,
       "address: a NUL character cannot be stored"},
      {"the server address", {}, "h\0st"s, "serverAddress: a NUL character cannot be stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connection = encodeNetworkManagerConnection(managerWith(c.configuration, c.serverAddress), "u", "ada");
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().description(), c.error);
  }
}

// Profiles as they may lie in NetworkManager's store: made by another tool,
// edited by hand, or missing what ours carry.
TEST(NetworkManagerSettingsTest, StoredProfilesDecodeByTheirKindEntriesAndTextWithoutOne) {
  struct Case {
    const char* name;
    Strings data;
    Strings secrets;
    ProviderConfiguration expected;  // empty with `error` set
    std::string serverAddress;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"no kinds entry: every entry a text, credentials from the secrets",
       {{"port", "443"}, {"allowInsecure", "false"}, {"uuid-flags", "0"}, {"uuid", "stray"}},
       {{"uuid", "id"}, {"other-secret", "x"}},
       {{"port", std::string("443")}, {"allowInsecure", std::string("false")}, {"uuid", std::string("id")}},
       ""},
      {"a kind entry without its entry",
       {{"quilmare.kind.port", "integer"}, {"quilmare.server-address", "s"}},
       {},
       {},
       "s"},
      {"malformed integer", {{"port", "44x"}, {"quilmare.kind.port", "integer"}}, {}, {}, "", "port is not an integer"},
      {"integer past the range",
       {{"port", "9223372036854775808"}, {"quilmare.kind.port", "integer"}},
       {},
       {},
       "",
       "port is not an integer"},
      {"integer with a sign", {{"port", "+1"}, {"quilmare.kind.port", "integer"}}, {}, {}, "", "port is not an integer"},
      {"empty integer", {{"port", ""}, {"quilmare.kind.port", "integer"}}, {}, {}, "", "port is not an integer"},
      {"malformed boolean",
       {{"allowInsecure", "yes"}, {"quilmare.kind.allowInsecure", "boolean"}},
       {},
       {},
       "",
       "allowInsecure is not a boolean"},
      {"malformed credential",
       {{"quilmare.kind.shortId", "integer"}},
       {{"shortId", "s3cr3t"}},
       {},
       "",
       "shortId is not an integer"},
      {"unknown kind", {{"sni", "x"}, {"quilmare.kind.sni", "float"}}, {}, {}, "", "sni has an unknown kind"},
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
      EXPECT_NE(decoded.error().description().find(c.error), std::string::npos) << decoded.error().description();
      EXPECT_EQ(decoded.error().description().find("s3cr3t"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(decoded->protocolConfiguration->providerConfiguration, c.expected);
    EXPECT_EQ(decoded->protocolConfiguration->serverAddress, c.serverAddress);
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
