// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_settings_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "network_manager/bus_value.h"
#include "network_manager/sealed_messages.h"

namespace quilmare {
namespace {

using test::BusValue;
using Append = std::function<int(sd_bus_message*)>;
using Strings = std::map<std::string, std::string>;

using Messages = test::SealedMessages;

// Each setting's name and its keys in the order written, and the values.
struct Written {
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;
  std::map<std::string, std::map<std::string, BusValue>> values;
};

// Reads the sealed message once into a BusValue and gives two views of it. The keys are collected
// by walking the items, which keeps their order and would show a repeat. The values go into maps,
// which sort their keys and hold each one once, so they serve only for lookups by name.
Written written(sd_bus_message* message) {
  sd_bus_message_rewind(message, 1);
  // The 1 asks for the signature of the whole message, not of the container being read, so the
  // shape is checked before any item is taken apart.
  EXPECT_STREQ(sd_bus_message_get_signature(message, 1), "a{sa{sv}}");
  const BusValue all = BusValue::read(message);
  Written result;
  for (const BusValue& setting : all.items()) {
    std::vector<std::string> keys;
    // A dictionary entry reads as two items, key then value: at(1) of a setting is its inner
    // dictionary, and at(0) of each entry in that is a key.
    for (const BusValue& entry : setting.items().at(1).items()) keys.push_back(entry.items().at(0).get<std::string>());
    result.keys.emplace_back(setting.items().at(0).get<std::string>(), std::move(keys));
  }
  result.values = all.get<std::map<std::string, std::map<std::string, BusValue>>>();
  return result;
}

// The profile each test writes. Its id, service type and data differ from the "old" ones stored
// below, and its uuid from "kept-uuid", so a value shows which side it came from.
NetworkManagerConnection ours() {
  NetworkManagerConnection connection;
  connection.id = "Quilmare";
  connection.uuid = "77777777-7777-4777-8777-777777777777";
  connection.type = "vpn";
  connection.autoconnect = false;
  connection.permissions = {"user:alice:"};
  connection.serviceType = "com.example.Tunnel";
  connection.data = {{"address", "vpn.example"}};
  connection.secrets = {{"uuid", "u-1"}};
  return connection;
}

TEST(NetworkManagerSettingsWriter, AnAddedProfileHasItsSettingsOfNetworkManagersTypes) {
  Messages messages;
  const MessageOwner message = messages.make([](sd_bus_message* m) { return appendConnectionSettings(m, ours()); });
  const Written out = written(message.get());
  // Compared as vectors, so a change in the order of writing fails here as well as a missing or an
  // extra key.
  EXPECT_EQ(out.keys, (decltype(out.keys){{"connection", {"id", "uuid", "type", "autoconnect", "permissions"}},
                                          {"vpn", {"service-type", "data", "secrets"}}}));
  const auto& connection = out.values.at("connection");
  EXPECT_EQ(connection.at("id").get<std::string>(), "Quilmare");
  EXPECT_EQ(connection.at("uuid").get<std::string>(), "77777777-7777-4777-8777-777777777777");
  EXPECT_EQ(connection.at("type").get<std::string>(), "vpn");
  EXPECT_FALSE(connection.at("autoconnect").get<bool>());
  EXPECT_EQ(connection.at("permissions").get<std::vector<std::string>>(), std::vector<std::string>{"user:alice:"});
  const auto& vpn = out.values.at("vpn");
  EXPECT_EQ(vpn.at("service-type").get<std::string>(), "com.example.Tunnel");
  EXPECT_EQ(vpn.at("data").get<Strings>(), (Strings{{"address", "vpn.example"}}));
  EXPECT_EQ(vpn.at("secrets").get<Strings>(), (Strings{{"uuid", "u-1"}}));
}

// Each case builds a stored message, has it merged with ours() and compares the keys in order.
// Kept keys come first, in their stored order, and ours follow: stored id, uuid, permissions,
// timestamp goes out as uuid, timestamp, id, permissions.
TEST(NetworkManagerSettingsWriter, AnUpdateSendsWhatWasStoredAsItCameWithOursInPlace) {
  const struct {
    const char* name;
    Append stored;
    decltype(Written::keys) keys;
  } cases[] = {
      {"settings of every shape beside ours",
       [](sd_bus_message* m) {
         // Each array is preceded by its count of entries, which must match what follows: "aau",
         // 1, 2, 1, 2 is one inner array of two numbers, 1 and 2. UINT64_C is needed because "t"
         // takes a 64-bit argument, and a plain int in its place would misalign those after it.
         return sd_bus_message_append(m, "a{sa{sv}}", 3,                                            //
                                      "connection", 4, "id", "s", "old", "uuid", "s", "kept-uuid",  //
                                      "permissions", "as", 0, "timestamp", "t", UINT64_C(17),       //
                                      "ipv4", 2, "routes", "aau", 1, 2, 1, 2, "dns-options", "a{si}", 1, "a", 1, "vpn",
                                      3, "service-type", "s", "old", "persistent", "b", 0,  //
                                      "data", "a{ss}", 1, "old", "old");
       },
       {{"connection", {"uuid", "timestamp", "id", "permissions"}},
        {"ipv4", {"routes", "dns-options"}},
        {"vpn", {"persistent", "service-type", "data", "secrets"}}}},
      {"no vpn setting, and no settings at all",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sa{sv}}", 1, "proxy", 0); },
       {{"proxy", {}}, {"connection", {"id", "permissions"}}, {"vpn", {"service-type", "data", "secrets"}}}},
      {"a setting and a key given twice: the first, once",
       [](sd_bus_message* m) {
         // Both the repeated uuid and the whole second "connection" must go, so its "zone" is
         // expected nowhere. The empty "vpn" is filled where it stands and not written a second
         // time.
         return sd_bus_message_append(m, "a{sa{sv}}", 3, "connection", 2, "uuid", "s", "kept-uuid", "uuid", "s",
                                      "second", "vpn", 0, "connection", 1, "zone", "s", "second");
       },
       {{"connection", {"uuid", "id", "permissions"}}, {"vpn", {"service-type", "data", "secrets"}}}},
  };
  Messages messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageOwner stored = messages.make(c.stored);
    const MessageOwner message =
        messages.make([&](sd_bus_message* m) { return appendUpdatedSettings(m, stored.get(), ours()); });
    const Written out = written(message.get());
    EXPECT_EQ(out.keys, c.keys);
    const auto& connection = out.values.at("connection");
    EXPECT_EQ(connection.at("id").get<std::string>(), "Quilmare");
    EXPECT_EQ(connection.at("permissions").get<std::vector<std::string>>(), std::vector<std::string>{"user:alice:"});
    // The case that stores only "proxy" has no uuid, and the update adds none of ours, so there is
    // nothing to compare there.
    if (connection.count("uuid")) {
      EXPECT_EQ(connection.at("uuid").get<std::string>(), "kept-uuid");
    }
    const auto& vpn = out.values.at("vpn");
    EXPECT_EQ(vpn.at("service-type").get<std::string>(), "com.example.Tunnel");
    EXPECT_EQ(vpn.at("data").get<Strings>(), (Strings{{"address", "vpn.example"}}));
    EXPECT_EQ(vpn.at("secrets").get<Strings>(), (Strings{{"uuid", "u-1"}}));
  }
  // What came of other types goes back of those types.
  const MessageOwner stored = messages.make(cases[0].stored);
  // Merged again from the first case, since the messages of the loop are out of reach here.
  const MessageOwner message =
      messages.make([&](sd_bus_message* m) { return appendUpdatedSettings(m, stored.get(), ours()); });
  const Written out = written(message.get());
  EXPECT_EQ(out.values.at("connection").at("timestamp").get<std::uint64_t>(), 17u);
  EXPECT_EQ(out.values.at("ipv4").at("routes").get<std::vector<std::vector<std::uint32_t>>>(),
            (std::vector<std::vector<std::uint32_t>>{{1, 2}}));
  EXPECT_EQ((out.values.at("ipv4").at("dns-options").get<std::map<std::string, std::int32_t>>()),
            (std::map<std::string, std::int32_t>{{"a", 1}}));
  EXPECT_FALSE(out.values.at("vpn").at("persistent").get<bool>());
}

TEST(NetworkManagerSettingsWriter, StoredSettingsOfAnotherShapeAreNotSent) {
  Messages messages;
  // Made outside EXPECT_THROW, so that a failure to build the stored message fails the test
  // instead of passing for the expected throw. The array is empty: its signature alone, a{sv} for
  // a{sa{sv}}, must be enough for a refusal.
  const MessageOwner stored = messages.make([](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); });
  EXPECT_THROW(messages.make([&](sd_bus_message* m) { return appendUpdatedSettings(m, stored.get(), ours()); }),
               std::runtime_error);
}

}  // namespace
}  // namespace quilmare
