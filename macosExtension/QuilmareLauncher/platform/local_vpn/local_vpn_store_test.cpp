// SPDX-License-Identifier: Apache-2.0
#include "platform/local_vpn/local_vpn_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quilmare {
namespace {

// Tests the store's reader, writer and identifier check, mostly by formatting configurations,
// parsing the bytes and comparing both ends. Inputs the writer would not produce, such as broken
// JSON, repeated keys or members of other tools, are spliced together as text instead. The
// credential-like text below is planted in values, keys and identifiers, so that the failure tests
// can search an error's description for it. The two identifiers matter beyond their form: the
// writer finds an entry's unknown members by identifier, so tests that reorder entries rely on
// them being distinct.
constexpr char kSecret[] = "s3cr3t-credential";
constexpr char kId1[] = "0b6f3a4e-8d2c-4f7a-9e1b-5c3d2a1f0e9d";
constexpr char kId2[] = "7f4e2d1c-0b9a-4876-a543-210fedcba987";

// The provider values cover each kind the reader accepts: text (one of them empty), boolean and
// integer, with both ends of the signed 64-bit range. The explicit std::string and std::int64_t
// make each value the exact type that a parsed one has, so the maps compare equal after a round
// trip.
TunnelProviderManager configuration(std::string identifier, std::optional<std::string> description) {
  TunnelProviderManager manager;
  manager.identifier = std::move(identifier);
  manager.localizedDescription = std::move(description);
  manager.protocolConfiguration = TunnelProviderProtocol{
      "com.quilmare.desktop.PacketTunnel",
      {{"uuid", std::string(kSecret)},
       {"port", std::int64_t{443}},
       {"lowest", std::numeric_limits<std::int64_t>::min()},
       {"highest", std::numeric_limits<std::int64_t>::max()},
       {"allowInsecure", false},
       {"flow", std::string()}},
      "vpn.example.net"};
  return manager;
}

void expectSame(const TunnelProviderManager& expected, const TunnelProviderManager& actual) {
  EXPECT_EQ(expected.identifier, actual.identifier);
  EXPECT_EQ(expected.localizedDescription, actual.localizedDescription);
  // A fatal failure only leaves this helper, not the test that called it; it is here to keep the
  // dereferences below from reading an empty optional. `expected` is not checked, so callers must
  // pass one that has a protocol configuration.
  ASSERT_TRUE(actual.protocolConfiguration);
  EXPECT_EQ(expected.protocolConfiguration->providerBundleIdentifier,
            actual.protocolConfiguration->providerBundleIdentifier);
  EXPECT_EQ(expected.protocolConfiguration->serverAddress, actual.protocolConfiguration->serverAddress);
  EXPECT_EQ(expected.protocolConfiguration->providerConfiguration,
            actual.protocolConfiguration->providerConfiguration);
}

// A store of one entry whose provider configuration holds `providerMembers`.
std::string storeWith(const std::string& providerMembers) {
  // The members are inserted unescaped, which lets a caller pass repeated keys, numbers out of
  // range or bytes that are not UTF-8. The entry has no localizedDescription, so it also relies on
  // that member being optional.
  return std::string(R"({"configurations": [{"identifier": ")") + kId1 +
         R"(", "protocolConfiguration": {"providerBundleIdentifier": "b", "serverAddress": "s",
            "providerConfiguration": {)" +
         providerMembers + "}}}]}";
}

TEST(VpnStoreFormat, KeepsOrderKindsAndAbsentDescriptionsThroughARoundTrip) {
  const std::vector<TunnelProviderManager> configurations = {configuration(kId1, "Quilmare"),
                                                             configuration(kId2, std::nullopt)};
  const auto bytes = formatVpnStore(VpnStore(configurations));
  ASSERT_TRUE(bytes) << bytes.error().description();
  const auto parsed = parseVpnStore(*bytes);
  ASSERT_TRUE(parsed) << parsed.error().description();
  ASSERT_EQ(parsed->configurations.size(), 2u);
  expectSame(configurations[0], parsed->configurations[0]);
  expectSame(configurations[1], parsed->configurations[1]);
  // The writer puts an entry's identifier before its description, so a search from the second
  // identifier on skips the first entry's description and would find one only if the second had
  // been given it.
  EXPECT_EQ(bytes->find("localizedDescription", bytes->find(kId2)), std::string::npos);
}

TEST(VpnStoreFormat, AnEntryDocumentHoldsTheStoredEntry) {
  const TunnelProviderManager stored = configuration(kId1, "Quilmare");
  const auto entry = formatVpnStoreEntry(stored);
  ASSERT_TRUE(entry);
  // The entry document ends in a newline, which is plain whitespace inside the array it is placed
  // in.
  const auto parsed = parseVpnStore(R"({"configurations": [)" + *entry + "]}");
  ASSERT_TRUE(parsed) << parsed.error().description();
  ASSERT_EQ(parsed->configurations.size(), 1u);
  expectSame(stored, parsed->configurations.front());
}

TEST(VpnStoreFormat, ReadsWhatTheFormatAllows) {
  struct Case {
    std::string bytes;
    std::size_t configurations;
  };
  // The second case starts with a UTF-8 byte order mark, which the JSON reader skips. In the
  // fourth, 9223372036854775807 arrives as an unsigned number and is accepted because it just fits
  // a signed one, while the negative number takes the signed branch.
  const std::vector<Case> cases = {
      {R"({"configurations": []})", 0},
      {"\xEF\xBB\xBF" R"({"configurations": []})", 0},
      {R"({"configurations": [], "writtenBy": {"tool": [1, 2]}})", 0},
      {storeWith(R"("port": 9223372036854775807, "n": -9223372036854775808, "t": true, "s": "")"), 1},
      {storeWith(R"("port": 1, "port": 2)"), 1},
  };
  for (const Case& c : cases) {
    const auto parsed = parseVpnStore(c.bytes);
    ASSERT_TRUE(parsed) << c.bytes << ": " << parsed.error().description();
    EXPECT_EQ(parsed->configurations.size(), c.configurations) << c.bytes;
  }
  // The JSON reader keeps the last of two equal keys, so the document already holds a single
  // "port" of 2 before the provider configuration is read from it.
  const auto repeated = parseVpnStore(storeWith(R"("port": 1, "port": 2)"));
  EXPECT_EQ(repeated->configurations.front().protocolConfiguration->providerConfiguration.at("port"), ProviderValue(std::int64_t{2}));
}

TEST(VpnStoreFormat, RejectsWhatIsNotAStoreWithoutQuotingIt) {
  const std::string s = kSecret;
  // Leaves the entry open after its identifier, so that a case can add the member it is about and
  // close the brackets itself.
  const std::string entryStart = std::string(R"({"configurations": [{"identifier": ")") + kId1 + R"(", )";
  // Closes, in turn, the empty provider configuration, the protocol, the entry, the array and the
  // store.
  const std::string protocolEnd = R"(, "serverAddress": "s", "providerConfiguration": {}}}]})";
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // Each case passes every check before the one it is named for, since the reader stops at the
  // first failure. 443.0 is refused for being a floating-point number although its value is whole,
  // and 9223372036854775808 is one more than a signed 64-bit integer holds. Entries are counted
  // from 1 in messages, so a repeat at index 1 is "configuration 2". The balanced brackets are
  // valid JSON of the wrong kind; the unbalanced ones run out after 100000 bytes, hence byte
  // 100001.
  const std::vector<Case> cases = {
      {"", "not JSON"},
      {" \n\t", "not JSON"},
      {R"({"configurations": [{"identifier": ")" + s, "not JSON"},
      {"[\"" + s + "\"]", "not a JSON object"},
      {"null", "not a JSON object"},
      {"{}", "\"configurations\" is not an array"},
      {R"({"configurations": {"a": ")" + s + R"("}})", "\"configurations\" is not an array"},
      {R"({"configurations": [")" + s + R"("]})", "configuration 1 is not an object"},
      {R"({"configurations": [{"protocolConfiguration": {}}]})", "\"identifier\" is not a lower-case UUID"},
      {R"({"configurations": [{"identifier": "../../)" + s + R"("}]})", "\"identifier\" is not a lower-case UUID"},
      {R"({"configurations": [{"identifier": "0B6F3A4E-8D2C-4F7A-9E1B-5C3D2A1F0E9D"}]})",
       "\"identifier\" is not a lower-case UUID"},
      {entryStart + R"("localizedDescription": 7}]})", "\"localizedDescription\" is not a text"},
      {entryStart + R"("localizedDescription": null}]})", "\"localizedDescription\" is not a text"},
      {entryStart + R"("localizedDescription": "Quilmare"}]})", "\"protocolConfiguration\" is not an object"},
      {entryStart + R"("protocolConfiguration": {"providerBundleIdentifier": 1)" + protocolEnd,
       "\"providerBundleIdentifier\" is not a text"},
      {entryStart + R"("protocolConfiguration": {"providerBundleIdentifier": "b", "providerConfiguration": {}}}]})",
       "\"serverAddress\" is not a text"},
      {entryStart +
           R"("protocolConfiguration": {"providerBundleIdentifier": "b", "serverAddress": "s",
              "providerConfiguration": [")" + s + R"("]}}]})",
       "\"providerConfiguration\" is not an object"},
      {storeWith(R"("port": 443.0, "uuid": ")" + s + R"(")"), "not a text, a 64-bit integer or a boolean"},
      {storeWith(R"("port": 9223372036854775808)"), "not a text, a 64-bit integer or a boolean"},
      {storeWith(R"("uuid": null)"), "not a text, a 64-bit integer or a boolean"},
      {storeWith(R"("uuid": [")" + s + R"("])"), "not a text, a 64-bit integer or a boolean"},
      {storeWith(R"(")" + s + R"(": {})"), "not a text, a 64-bit integer or a boolean"},
      {storeWith(R"("uuid": ")" + s + "\xFF\")"), "not JSON"},
      {std::string(R"({"configurations": [)") + R"({"identifier": ")" + kId1 +
           R"(", "protocolConfiguration": {"providerBundleIdentifier": "b", "serverAddress": "s",
              "providerConfiguration": {}}},)" +
           R"({"identifier": ")" + kId1 + R"(", "protocolConfiguration": {"providerBundleIdentifier": "b",
              "serverAddress": "s", "providerConfiguration": {}}}]})",
       "configuration 2: its identifier is another configuration's"},
      {std::string(100000, '[') + std::string(100000, ']'), "not a JSON object"},
      {std::string(100000, '['), "not JSON (at byte 100001)"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseVpnStore(c.bytes);
    // Cut to 200 characters because the bracket cases are 100000 bytes and more.
    ASSERT_FALSE(parsed) << c.bytes.substr(0, 200);
    const std::string& description = parsed.error().description();
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(description.rfind("not a valid store: ", 0), 0u) << description;
    EXPECT_NE(description.find(c.reason), std::string::npos) << c.bytes.substr(0, 200) << " gave " << description;
    EXPECT_EQ(description.find(kSecret), std::string::npos) << description;
  }
}

TEST(VpnStoreFormat, ReadsAStoreOfManyMegabytes) {
  TunnelProviderManager big = configuration(kId1, "Quilmare");
  // 8 << 20 is 8388608 bytes, half of kMaxVpnStoreBytes, which leaves ample room for the JSON
  // around it.
  big.protocolConfiguration->serverAddress = std::string(8 << 20, 'a');
  const auto bytes = formatVpnStore(VpnStore({big}));
  ASSERT_TRUE(bytes);
  const auto parsed = parseVpnStore(*bytes);
  ASSERT_TRUE(parsed) << parsed.error().description();
  EXPECT_EQ(parsed->configurations.front().protocolConfiguration->serverAddress.size(), std::size_t{8 << 20});

  // Nothing is written that could not be read back.
  big.protocolConfiguration->serverAddress = std::string(kMaxVpnStoreBytes, 'a');
  // The address alone now fills the limit of 16 << 20 = 16777216 bytes, so the brackets and names
  // around it are what takes the store over.
  const auto tooBig = formatVpnStore(VpnStore({big}));
  ASSERT_FALSE(tooBig);
  EXPECT_NE(tooBig.error().description().find("larger than 16777216 bytes"), std::string::npos)
      << tooBig.error().description();
}

// A store that another tool (or a later version) wrote, with members of its
// own at every level; `deep` nests as deep as a test can compare.
std::string storeWithUnknownMembers(const std::string& deep) {
  return std::string(R"({"configurations": [{"identifier": ")") + kId1 + R"(", "localizedDescription": "Quilmare",
      "addedBy": {"tool": "other", "levels": [1, [2, [3, {"four": null}]], 2.5e-3, -0.0]},
      "protocolConfiguration": {"providerBundleIdentifier": "b", "serverAddress": "s",
        "providerConfiguration": {"port": 1}, "routes": [{"via": "\u00fc"}], "deep": )" + deep + R"(}},
     {"identifier": ")" + kId2 + R"(", "protocolConfiguration": {"providerBundleIdentifier": "b",
        "serverAddress": "s", "providerConfiguration": {}}, "onDemand": true}],
   "version": 3, "writtenBy": {"name": "other tool", "deep": )" + deep + "}}";
}

TEST(VpnStoreFormat, KeepsUnknownMembersAtEveryLevelThroughARewrite) {
  // Kept to 200 levels because this test compares whole documents, and comparing JSON values
  // recurses once per level.
  const std::string deep = std::string(200, '[') + "{\"x\": 1}" + std::string(200, ']');
  const std::string original = storeWithUnknownMembers(deep);
  auto store = parseVpnStore(original);
  ASSERT_TRUE(store) << store.error().description();
  // Known members change, an entry is added: the unknown ones stay with
  // their entries.
  store->configurations[0].protocolConfiguration->serverAddress = "changed";
  // An absent description must stay absent: it is a known member, so the writer does not take it
  // over from the entry as read.
  store->configurations[0].localizedDescription.reset();
  // After the swap, unknown members matched by position would land in the wrong entry; matched by
  // identifier, they move along.
  std::swap(store->configurations[0], store->configurations[1]);
  // This identifier was not in the file read, so the new entry has no unknown members to inherit.
  store->configurations.push_back(configuration("11111111-2222-4333-8444-555555555555", "new"));
  const auto bytes = formatVpnStore(*store);
  ASSERT_TRUE(bytes) << bytes.error().description();

  const auto before = nlohmann::json::parse(original);
  auto after = nlohmann::json::parse(*bytes);
  auto& list = after["configurations"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["identifier"], kId1);
  EXPECT_EQ(list[1]["protocolConfiguration"]["serverAddress"], "changed");
  EXPECT_FALSE(list[1].contains("localizedDescription"));
  EXPECT_EQ(list[0]["identifier"], kId2);
  // Three members each, the known ones and nothing more: none leaked in from the other entries.
  EXPECT_EQ(list[2].size(), 3u) << list[2];
  EXPECT_EQ(list[2]["protocolConfiguration"].size(), 3u) << list[2];
  // Everything else is as it was.
  list[1]["localizedDescription"] = "Quilmare";
  // Undoes each change in turn, the description, the address, the order and the added entry, so
  // that a single comparison covers all that was not meant to change. It compares values, so
  // layout and member order do not count.
  list[1]["protocolConfiguration"]["serverAddress"] = "s";
  std::swap(list[0], list[1]);
  list.erase(2);
  EXPECT_EQ(after, before);

  // And it reads back as the same store.
  const auto reread = parseVpnStore(*bytes);
  ASSERT_TRUE(reread) << reread.error().description();
  const auto rewritten = formatVpnStore(*reread);
  ASSERT_TRUE(rewritten);
  // Equal bytes, not just equal values: the first rewrite already settled the member order and
  // spacing, so a second one changes nothing.
  EXPECT_EQ(*rewritten, *bytes);
}

TEST(VpnStoreFormat, KeepsUnknownMembersOfAnyDepthTheReaderTakes) {
  // Far deeper than a recursive reader or writer could go.
  constexpr std::size_t kDepth = 1 << 20;
  // Each copy is 2 × 1048576 bytes, and the store holds two, about 4 MiB in all, which stays below
  // the size limit.
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const auto store = parseVpnStore(storeWithUnknownMembers(deep));
  ASSERT_TRUE(store) << store.error().description();
  const auto bytes = formatVpnStore(*store);
  ASSERT_TRUE(bytes) << bytes.error().description();
  // Checked as text, since comparing parsed values this deep would recurse. In the protocol
  // configuration "deep" is a member on its own line, with a space after the colon, and a comma
  // follows because "routes" sorts after it.
  EXPECT_NE(bytes->find("\"deep\": " + deep + ",\n"), std::string::npos);
  // Inside an unknown member the output is compact, without spaces, and "deep" precedes "name"
  // although the input had them the other way round.
  EXPECT_NE(bytes->find("\"writtenBy\": {\"deep\":" + deep + ",\"name\":\"other tool\"}"), std::string::npos);
}

TEST(VpnStoreFormat, RefusesToWriteWhatCannotBeStoredWithoutQuotingIt) {
  TunnelProviderManager unsaved = configuration("", "Quilmare");
  TunnelProviderManager foreignIdentifier = configuration("../" + std::string(kSecret), "Quilmare");
  TunnelProviderManager noProtocol = configuration(kId1, "Quilmare");
  noProtocol.protocolConfiguration.reset();
  TunnelProviderManager badText = configuration(kId1, "Quilmare");
  // 0xC3 opens a two-byte UTF-8 sequence that the end of the text cuts short. This passes the
  // checks made before writing and fails only when the text is turned into JSON.
  badText.protocolConfiguration->providerConfiguration["uuid"] = std::string(kSecret) + "\xC3";
  struct Case {
    TunnelProviderManager configuration;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {unsaved, "no store identifier"},
      {foreignIdentifier, "no store identifier"},
      {noProtocol, "no protocol configuration"},
      {badText, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // The bad configuration follows a good one, so this also shows that one such entry fails the
    // whole store rather than being left out.
    const auto bytes = formatVpnStore(VpnStore({configuration(kId2, "Quilmare"), c.configuration}));
    ASSERT_FALSE(bytes) << c.reason;
    EXPECT_NE(bytes.error().description().find(c.reason), std::string::npos) << bytes.error().description();
    EXPECT_EQ(bytes.error().description().find(kSecret), std::string::npos) << bytes.error().description();
    EXPECT_FALSE(formatVpnStoreEntry(c.configuration)) << c.reason;
  }
}

TEST(VpnStoreIdentifier, FreshOnesAreRandomLowerCaseUuids) {
  const auto first = makeVpnStoreIdentifier();
  const auto second = makeVpnStoreIdentifier();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(isVpnStoreIdentifier(*first)) << *first;
  // Index 14 is the first character of the third group, the UUID's version digit; 4 marks a random
  // one.
  EXPECT_EQ((*first)[14], '4') << *first;
  EXPECT_NE(*first, *second);
}

TEST(VpnStoreIdentifier, TellsTheStoreFormFromOthers) {
  // The all-zero text passes because only length, dashes and digits are checked, not the version.
  // The texts of 35 and 37 characters fail on length, and the slash sits at index 23, where a dash
  // must be. The last is given its length of 36 explicitly to keep the NUL in it, so it passes the
  // length check and fails on that character.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kId1, true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"", false},
      {"0B6F3A4E-8D2C-4F7A-9E1B-5C3D2A1F0E9D", false},
      {"0b6f3a4e8d2c4f7a9e1b5c3d2a1f0e9d", false},
      {"0b6f3a4e-8d2c-4f7a-9e1b-5c3d2a1f0e9", false},
      {"0b6f3a4e-8d2c-4f7a-9e1b-5c3d2a1f0e9d0", false},
      {"0b6f3a4e-8d2c-4f7a-9e1b/5c3d2a1f0e9d", false},
      {"../../../../../../../../../etc/passwd", false},
      {std::string("0b6f3a4e-8d2c-4f7a-9e1b-5c3d2a1f0e9\0", 36), false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isVpnStoreIdentifier(text), expected) << text;
}

}  // namespace
}  // namespace quilmare
