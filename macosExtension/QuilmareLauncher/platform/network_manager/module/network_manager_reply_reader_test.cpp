// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_reply_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "network_manager/sealed_messages.h"

namespace quilmare {
namespace {

using Append = std::function<int(sd_bus_message*)>;

using Messages = test::SealedMessages;

// A profile's settings as NetworkManager gives them: the keys read, and
// settings of every shape beside them.
int appendProfile(sd_bus_message* m) {
  // The number after an array's types is its count of elements: 3 settings, of which "ipv4" has 3
  // keys. For "aau", 2 arrays follow: 3 numbers (1, 2, 3), then 1 number (4). A count that doesn't
  // fit its entries would make sd-bus take the wrong arguments, so change both together.
  // "timestamp" is a 't', read as 64 bits, hence UINT64_C.
  return sd_bus_message_append(m, "a{sa{sv}}", 3,                                            //
                               "ipv4", 3,                                                    //
                               "routes", "aau", 2, 3, 1, 2, 3, 1, 4,                         //
                               "dns-options", "a{si}", 1, "a", 1,                            //
                               "method", "s", "auto",                                        //
                               "connection", 6,                                              //
                               "id", "s", "Mine",                                            //
                               "uuid", "s", "77777777-7777-4777-8777-777777777777",          //
                               "type", "s", "vpn",                                           //
                               "autoconnect", "b", 0,                                        //
                               "timestamp", "t", UINT64_C(1700000000),                       //
                               "permissions", "as", 1, "user:alice:",                        //
                               "vpn", 3,                                                     //
                               "service-type", "s", "com.example.Tunnel",                    //
                               "data", "a{ss}", 2, "address", "vpn.example", "port", "443",  //
                               "persistent", "b", 0);
}

TEST(NetworkManagerReplyReader, ASettingsReplyGivesOurKeysAndReadsPastTheRest) {
  // What appendProfile should read as: its "ipv4", "timestamp" and "persistent" have no place
  // here. Keep the two in step.
  NetworkManagerConnection profile;
  profile.id = "Mine";
  profile.uuid = "77777777-7777-4777-8777-777777777777";
  profile.type = "vpn";
  // The opposite of the default, so a reader that skipped the key would be noticed.
  profile.autoconnect = false;
  profile.permissions = {"user:alice:"};
  profile.serviceType = "com.example.Tunnel";
  profile.data = {{"address", "vpn.example"}, {"port", "443"}};
  NetworkManagerConnection empty;
  // The result where nothing of ours is found: empty texts and lists, with autoconnect true. The
  // cases below that expect `empty` check that the reading succeeds and leaves the defaults.
  empty.autoconnect = true;
  // Built on `empty`, as the message gives only an id and a type.
  NetworkManagerConnection wifi = empty;
  wifi.id = "Home";
  wifi.type = "802-11-wireless";
  NetworkManagerConnection first = empty;
  first.id = "first";
  // The "vpn" setting of that case stands between the two "connection" settings, so its data must
  // be read although a repeated setting follows.
  first.data = {{"k", "first"}};

  const struct {
    const char* name;
    Append append;
    NetworkManagerConnection expected;
  } cases[] = {
      {"a VPN profile among settings of every shape", appendProfile, profile},
      {"no settings: autoconnect as NetworkManager takes it",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sa{sv}}", 0); }, empty},
      {"a profile of another kind, without a vpn setting",
       [](sd_bus_message* m) {
         // "ssid" is an "ay", its 2 bytes given one by one; it belongs to a setting that is
         // skipped whole.
         return sd_bus_message_append(m, "a{sa{sv}}", 2, "802-11-wireless", 1, "ssid", "ay", 2, 'h', 'i', "connection",
                                      2, "id", "s", "Home", "type", "s", "802-11-wireless");
       },
       wifi},
      {"values of other types than ours read as absent",
       [](sd_bus_message* m) {
         // Four keys of ours with foreign types. The text "no" must not turn autoconnect off, and
         // the "ao" must not pass for the "as" of permissions, though both are arrays of texts to
         // the reader.
         return sd_bus_message_append(m, "a{sa{sv}}", 2, "connection", 3, "id", "i", 7, "autoconnect", "s", "no",
                                      "permissions", "ao", 1, "/a", "vpn", 1, "data", "a{sv}", 1, "k", "s", "v");
       },
       empty},
      {"of a setting or key given twice, the first counts",
       [](sd_bus_message* m) {
         // Two rules are at work: "second" is dropped because Fields has the bit of "id" already,
         // and "third" because readSettings skips a second "connection" setting whole.
         return sd_bus_message_append(m, "a{sa{sv}}", 3, "connection", 2, "id", "s", "first", "id", "s", "second",
                                      "vpn", 1, "data", "a{ss}", 1, "k", "first", "connection", 1, "id", "s", "third");
       },
       first},
      {"a key given twice whose first is of another type stays absent",
       [](sd_bus_message* m) {
         // The "u" takes the place of "id" before its type is compared, so "second" is skipped and
         // the id stays empty.
         return sd_bus_message_append(m, "a{sa{sv}}", 1, "connection", 2, "id", "u", 1, "id", "s", "second");
       },
       empty},
  };
  Messages messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageOwner message = messages.make(c.append);
    const Result<NetworkManagerConnection> read = readConnectionSettings(message.get());
    // Stops here on an error, as `*read` below needs a value; the description tells which reading
    // step failed.
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(*read, c.expected);
    // A reply kept for an update is read again from its start.
    const Result<NetworkManagerConnection> again = readConnectionSettings(message.get());
    // Passes because `begin` rewinds the whole message; the first reading left it at its end.
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, c.expected);
  }
}

TEST(NetworkManagerReplyReader, ARepliesOfOtherTypesAreRefusedSayingWhatTheyHold) {
  using Reader = std::function<std::optional<Error>(sd_bus_message*)>;
  // Reduces a Result of whatever type to its error, or nothing on success, so that readers with
  // different results fit one table.
  const auto refusal = [](auto result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  // These lambdas hold `refusal` by reference, so they must not outlive this test's body.
  const Reader settings = [&](sd_bus_message* m) { return refusal(readConnectionSettings(m)); };
  const Reader secrets = [&](sd_bus_message* m) { return refusal(readVpnSecrets(m)); };
  const Reader paths = [&](sd_bus_message* m) { return refusal(readObjectPaths(m)); };
  // The signature is the caller's here, so a lone "o" must be refused when "oa{sv}" is asked for,
  // although the path itself is there.
  const Reader added = [&](sd_bus_message* m) { return refusal(readObjectPath(m, "oa{sv}")); };
  // This reader can refuse at two points: `begin` refuses a bare "u", while a "v" holding "i"
  // passes it and is refused after the variant has been skipped. The second text still names "v"
  // as the type found, since that is the message's whole signature.
  const Reader state = [&](sd_bus_message* m) { return refusal(readUint32Property(m)); };
  const Reader actives = [&](sd_bus_message* m) { return refusal(readObjectPathsProperty(m)); };
  const Reader active = [&](sd_bus_message* m) { return refusal(readActiveConnection(m)); };
  const Reader owner = [&](sd_bus_message* m) { return refusal(readNewOwner(m)); };
  const Reader change = [&](sd_bus_message* m) { return refusal(readActiveConnectionsChange(m)); };
  const struct {
    const char* name;
    Reader reader;
    Append append;
    // The complete description, compared word for word: a change of wording in wrongTypes has to
    // be made here too.
    const char* message;
  } cases[] = {
      {"settings without arguments", settings, [](sd_bus_message*) { return 0; },
       "the arguments are of types \"\", not \"a{sa{sv}}\""},
      {"settings of one level", settings, [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); },
       "the arguments are of types \"a{sv}\", not \"a{sa{sv}}\""},
      {"settings and more", settings,
       [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sa{sv}}s", 0, "more"); },
       "the arguments are of types \"a{sa{sv}}s\", not \"a{sa{sv}}\""},
      {"secrets as texts", secrets, [](sd_bus_message* m) { return sd_bus_message_append(m, "a{ss}", 0); },
       "the arguments are of types \"a{ss}\", not \"a{sa{sv}}\""},
      {"paths as texts", paths, [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 1, "/a"); },
       "the arguments are of types \"as\", not \"ao\""},
      {"an added profile without its result", added,
       [](sd_bus_message* m) { return sd_bus_message_append(m, "o", "/a"); },
       "the arguments are of types \"o\", not \"oa{sv}\""},
      {"a state of another type", state, [](sd_bus_message* m) { return sd_bus_message_append(m, "v", "i", 2); },
       "the arguments are of types \"v\", not \"v holding u\""},
      {"a state outside a variant", state, [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 2); },
       "the arguments are of types \"u\", not \"v\""},
      {"active connections as texts", actives, [](sd_bus_message* m) { return sd_bus_message_append(m, "v", "as", 0); },
       "the arguments are of types \"v\", not \"v holding ao\""},
      {"an active connection's properties as settings", active,
       [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sa{sv}}", 0); },
       "the arguments are of types \"a{sa{sv}}\", not \"a{sv}\""},
      {"an owner change of two names", owner,
       [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "a", "b"); },
       "the arguments are of types \"ss\", not \"sss\""},
      {"a property change without its invalidated", change,
       [](sd_bus_message* m) { return sd_bus_message_append(m, "sa{sv}", "org.freedesktop.NetworkManager", 0); },
       "the arguments are of types \"sa{sv}\", not \"sa{sv}as\""},
  };
  Messages messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageOwner message = messages.make(c.append);
    const std::optional<Error> refused = c.reader(message.get());
    // An empty optional means that the reader accepted the message; stopping here keeps the next
    // line from dereferencing it.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description(), c.message);
  }
}

TEST(NetworkManagerReplyReader, TheOtherRepliesAndAnnouncementsGiveTheirValues) {
  Messages messages;
  // The result is used as a temporary below: the message's owner is gone at the end of each
  // statement, so the values checked afterwards must be copies and not point into the message.
  const auto make = [&](const Append& append) { return messages.make(append); };

  auto secrets = readVpnSecrets(make([](sd_bus_message* m) {
                                  // The "secrets" of "connection" comes first and holds "no", so
                                  // taking the key without looking at its setting would show. The
                                  // empty "shortId" must stay in the map: an empty secret is not
                                  // an absent one.
                                  return sd_bus_message_append(m, "a{sa{sv}}", 2, "connection", 1, "secrets", "a{ss}",
                                                               1, "no", "no", "vpn", 1, "secrets", "a{ss}", 2, "uuid",
                                                               "u-1", "shortId", "");
                                }).get());
  ASSERT_TRUE(secrets);
  EXPECT_EQ(*secrets, (std::map<std::string, std::string>{{"shortId", ""}, {"uuid", "u-1"}}));

  auto added =
      readObjectPath(make([](sd_bus_message* m) {
                       // The 0 is the count of the empty "a{sv}" after the path, which the reader
                       // leaves unread.
                       return sd_bus_message_append(m, "oa{sv}", "/org/freedesktop/NetworkManager/Settings/3", 0);
                     }).get(),
                     "oa{sv}");
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "/org/freedesktop/NetworkManager/Settings/3");

  auto listed =
      readObjectPaths(make([](sd_bus_message* m) { return sd_bus_message_append(m, "ao", 2, "/b", "/a"); }).get());
  ASSERT_TRUE(listed);
  // "/b" before "/a": the order of the message is kept, not sorted.
  EXPECT_EQ(*listed, (std::vector<std::string>{"/b", "/a"}));

  auto owned = readBoolean(make([](sd_bus_message* m) { return sd_bus_message_append(m, "b", 1); }).get());
  ASSERT_TRUE(owned);
  EXPECT_TRUE(*owned);

  auto state = readUint32Property(make([](sd_bus_message* m) { return sd_bus_message_append(m, "v", "u", 5); }).get());
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, 5u);

  auto actives = readObjectPathsProperty(
      make([](sd_bus_message* m) { return sd_bus_message_append(m, "v", "ao", 1, "/x"); }).get());
  ASSERT_TRUE(actives);
  EXPECT_EQ(*actives, (std::vector<std::string>{"/x"}));

  auto active =
      readActiveConnection(make([](sd_bus_message* m) {
                             // Five entries, with "State" given as 2 and later as 4; the first
                             // counts, so 2 is expected. "Id" is not among the keys read and must
                             // be skipped without disturbing those that follow it.
                             return sd_bus_message_append(m, "a{sv}", 5, "Id", "s", "Mine", "Uuid", "s", "u-1", "State",
                                                          "u", 2, "Vpn", "b", 1, "State", "u", 4);
                           }).get());
  ASSERT_TRUE(active);
  EXPECT_EQ(active->uuid, "u-1");
  EXPECT_EQ(active->state, 2u);
  EXPECT_TRUE(active->vpn);

  auto stateChange =
      readStateChange(make([](sd_bus_message* m) { return sd_bus_message_append(m, "uu", 7, 2); }).get());
  ASSERT_TRUE(stateChange);
  // The two numbers differ, so a reader that swapped state and reason would fail.
  EXPECT_EQ(stateChange->state, 7u);
  EXPECT_EQ(stateChange->reason, 2u);

  auto owner = readNewOwner(make([](sd_bus_message* m) {
                              // The name and the old owner are not empty, so an empty result can
                              // only come from the third argument.
                              return sd_bus_message_append(m, "sss", "org.freedesktop.NetworkManager", ":1.4", "");
                            }).get());
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, "");
}

TEST(NetworkManagerReplyReader, APropertyChangeTellsTheListOnlyOfActiveConnectionsOfItsType) {
  using Kind = ActiveConnectionsChange::Kind;
  // `paths` is expected beside `kind` because an empty list alone doesn't tell the cases apart: it
  // goes with `none`, with `lost` and with a list of no connections.
  const struct {
    const char* name;
    Append append;
    Kind kind;
    std::vector<std::string> paths;
  } cases[] = {
      {"the list",
       [](sd_bus_message* m) {
         // The dictionary has 2 entries, the list 2 paths, and the last 0 is the count of
         // invalidated names. "State" comes first, so the reader has to get past a foreign key to
         // find the list.
         return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.NetworkManager", 2, "State", "u", 70,
                                      "ActiveConnections", "ao", 2, "/a/1", "/a/2", 0);
       },
       Kind::listed,
       {"/a/1", "/a/2"}},
      {"an empty list",
       [](sd_bus_message* m) {
         // The first 0 is the count of paths, the second that of invalidated names. No active
         // connections is a known list and must not be taken for an unknown one.
         return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.NetworkManager", 1, "ActiveConnections", "ao", 0,
                                      0);
       },
       Kind::listed,
       {}},
      {"invalidated",
       [](sd_bus_message* m) {
         // The 0 leaves the dictionary empty; the 1 counts the single invalidated name.
         return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.NetworkManager", 0, 1, "ActiveConnections");
       },
       Kind::lost,
       {}},
      {"of another type",
       [](sd_bus_message* m) {
         // An "as" holds texts where paths are due: it is known that the property changed, but the
         // text is not taken as a path.
         return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.NetworkManager", 1, "ActiveConnections", "as", 1,
                                      "/a/1", 0);
       },
       Kind::lost,
       {}},
      {"the first of two counts",
       [](sd_bus_message* m) {
         // The second list is empty; if it were read too, it would replace "/a/1", as readTexts
         // clears its destination.
         return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.NetworkManager", 2, "ActiveConnections", "ao", 1,
                                      "/a/1", "ActiveConnections", "ao", 0, 0);
       },
       Kind::listed,
       {"/a/1"}},
      {"other properties",
       [](sd_bus_message* m) {
         // Both parts of the announcement have content, but neither names ActiveConnections, so
         // the kind stays at its default.
         return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.NetworkManager", 1, "State", "u", 70, 1,
                                      "Devices");
       },
       Kind::none,
       {}},
  };
  Messages messages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MessageOwner message = messages.make(c.append);
    const Result<ActiveConnectionsChange> change = readActiveConnectionsChange(message.get());
    ASSERT_TRUE(change) << change.error().description();
    EXPECT_EQ(change->kind, c.kind);
    EXPECT_EQ(change->paths, c.paths);
  }
}

}  // namespace
}  // namespace quilmare
