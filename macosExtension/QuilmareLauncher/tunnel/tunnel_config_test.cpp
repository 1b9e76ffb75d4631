// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <ostream>

#include "temporary_home.h"

// Expected settings name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quilmare {

void PrintTo(const TunnelConfig& c, std::ostream* out) {
  *out << "{address=" << ::testing::PrintToString(c.address) << " port=" << c.port
       << " uuid=" << ::testing::PrintToString(c.uuid) << " publicKey=" << ::testing::PrintToString(c.publicKey)
       << " shortId=" << ::testing::PrintToString(c.shortId) << " sni=" << ::testing::PrintToString(c.sni)
       << " flow=" << ::testing::PrintToString(c.flow) << " security=" << ::testing::PrintToString(c.security)
       << " allowInsecure=" << c.allowInsecure << "}";
}

namespace {

// What readTunnelConfig gives, without the reason when it gives none.
std::optional<TunnelConfig> settingsRead() {
  Result<TunnelConfig> read = readTunnelConfig();
  if (!read) return std::nullopt;
  return *read;
}

using namespace std::string_literals;

TEST(ConfigPath, IsTheSettingsFileInTheDataDirectoryOfTheCurrentHome) {
  const test::TemporaryHome home;
  EXPECT_EQ(configPath(), home.settingsFile().string());
}

TEST(ReadTunnelConfig, TakesEachMemberOfItsKindAndDefaultsTheRest) {
  const std::string deep(100000, '[');
  const struct {
    std::string file;
    std::optional<TunnelConfig> expected;
  } cases[] = {
      {"{}", TunnelConfig{}},
      {R"({"address": "vpn.example.net", "port": 8443, "uuid": "u-1", "publicKey": "pk", "shortId": "ab",
           "sni": "cdn.example.org", "flow": "xtls", "security": "tls", "allowInsecure": true})",
       TunnelConfig{"vpn.example.net", 8443, "u-1", "pk", "ab", "cdn.example.org", "xtls", "tls", true}},
      // Members in any order, other members ignored.
      {R"({"allowInsecure": true, "extra": {"port": 1}, "address": "a"})",
       TunnelConfig{.address = "a", .allowInsecure = true}},
      // Each member of another kind takes its default.
      {R"({"address": 1, "port": "8443", "uuid": true, "publicKey": null, "shortId": [], "sni": {},
           "flow": 1.5, "security": null, "allowInsecure": "true"})",
       TunnelConfig{}},
      {R"({"address": ["a"], "uuid": {"a": "b"}, "security": false, "allowInsecure": null})", TunnelConfig{}},
      {R"({"allowInsecure": 1})", TunnelConfig{}},
      {R"({"allowInsecure": 0, "security": 0})", TunnelConfig{}},
      {R"({"allowInsecure": false})", TunnelConfig{}},
      // Names are matched in their case only.
      {R"({"Address": "a", "PORT": 1, "publickey": "k", "ShortId": "s", "allowinsecure": true})", TunnelConfig{}},
      // Texts are kept as they are.
      {R"({"address": "  Mixed Case  ", "security": "", "flow": "\u00fc\n\t", "sni": "a\u0000b"})",
       TunnelConfig{.address = "  Mixed Case  ", .sni = "a\0b"s, .flow = "\xc3\xbc\n\t", .security = ""}},
      // Ports: any integer within the signed 64-bit range, unchanged.
      {R"({"port": 0})", TunnelConfig{.port = 0}},
      {R"({"port": -1})", TunnelConfig{.port = -1}},
      {R"({"port": -0})", TunnelConfig{.port = 0}},
      {R"({"port": 65536})", TunnelConfig{.port = 65536}},
      {R"({"port": 9223372036854775807})", TunnelConfig{.port = 9223372036854775807}},
      {R"({"port": -9223372036854775808})", TunnelConfig{.port = INT64_MIN}},
      // Anything else that is a number takes the default: beyond that range,
      // a fraction or an exponent, even one of integral value.
      {R"({"port": 9223372036854775808})", TunnelConfig{}},
      {R"({"port": -9223372036854775809})", TunnelConfig{}},
      {R"({"port": 18446744073709551616})", TunnelConfig{}},
      {R"({"port": 443.0})", TunnelConfig{}},
      {R"({"port": 8443.0})", TunnelConfig{}},
      {R"({"port": 1e3})", TunnelConfig{}},
      {R"({"port": 80.5})", TunnelConfig{}},
      {R"({"port": true})", TunnelConfig{}},
      {R"({"port": false})", TunnelConfig{}},
      // A number too large for a double is not read as JSON at all.
      {R"({"port": 1e400})", std::nullopt},
      // A repeated member: the last one counts, also when it is of another kind.
      {R"({"port": 1, "port": 2, "address": "a", "address": "b"})", TunnelConfig{.address = "b", .port = 2}},
      {R"({"address": "a", "address": 1})", TunnelConfig{}},
      // UTF-8 with a byte order mark is still UTF-8.
      {"\xef\xbb\xbf{\"address\": \"a\"}", TunnelConfig{.address = "a"}},
      {"\n\t {\"address\": \"a\"} \r\n", TunnelConfig{.address = "a"}},
      // Deep nesting inside a member is read and set aside.
      {R"({"address": )" + deep + std::string(deep.size(), ']') + "}", TunnelConfig{}},
      // Nothing unless the file is one JSON object.
      {"", std::nullopt},
      {" \n\t\r ", std::nullopt},
      {R"({"address": "a")", std::nullopt},
      {R"({"address": "a",})", std::nullopt},
      {R"({"address": "a"} x)", std::nullopt},
      {"{}{}", std::nullopt},
      {R"([{"address": "a", "port": 1}])", std::nullopt},
      {R"("address")", std::nullopt},
      {"443", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {deep, std::nullopt},
      {"{'address': 'a'}", std::nullopt},
      {"{\"address\": \"\xff\"}", std::nullopt},
      {"{\"address\": \"\xc0\xaf\"}", std::nullopt},      // overlong
      {"{\"address\": \"\xed\xa0\x80\"}", std::nullopt},  // encoded surrogate
      {"{\"address\": \"\xc3\"}", std::nullopt},          // cut short
      {"{\"\xff\": 1}", std::nullopt},
      {R"({"address": "\ud800"})", std::nullopt},         // lone surrogate escape
      {"\xff\xfe{\0}\0"s, std::nullopt},                  // UTF-16
  };
  const test::TemporaryHome home;
  for (const auto& c : cases) {
    home.writeSettings(c.file);
    EXPECT_EQ(settingsRead(), c.expected) << ::testing::PrintToString(c.file.substr(0, 200));
  }
}

TEST(ReadTunnelConfig, GivesNothingWithoutASmallRegularFile) {
  const test::TemporaryHome home;
  EXPECT_EQ(settingsRead(), std::nullopt) << "no data directory";
  // Settings of exactly `size` bytes.
  const auto settingsOfSize = [](std::size_t size) {
    const std::string frame = R"({"address": ""})";
    return R"({"address": ")" + std::string(size - frame.size(), 'a') + "\"}";
  };
  constexpr std::size_t kLimit = 1 << 20;
  const test::fs::path elsewhere = home.path() / "elsewhere.json";
  test::writeText(elsewhere, R"({"address": "linked"})");
  const struct {
    std::string name;
    std::function<void()> arrange;
    std::optional<TunnelConfig> expected;
  } cases[] = {
      {"a directory", [&] { test::fs::create_directories(home.settingsFile()); }, std::nullopt},
      // Opening a FIFO that no one writes would wait for ever.
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(home.settingsFile().c_str(), 0600), 0); }, std::nullopt},
      {"a link to /dev/zero", [&] { test::fs::create_symlink("/dev/zero", home.settingsFile()); }, std::nullopt},
      {"a link to /dev/urandom", [&] { test::fs::create_symlink("/dev/urandom", home.settingsFile()); },
       std::nullopt},
      {"one byte more than the bound", [&] { home.writeSettings(settingsOfSize(kLimit + 1)); }, std::nullopt},
      {"exactly the bound", [&] { home.writeSettings(settingsOfSize(kLimit)); },
       TunnelConfig{.address = std::string(kLimit - 15, 'a')}},
      {"a link to a regular file",
       [&] { test::fs::create_symlink(elsewhere, home.settingsFile()); }, TunnelConfig{.address = "linked"}},
  };
  for (const auto& c : cases) {
    test::fs::create_directories(test::dataDirectory(home.path()));
    test::fs::remove_all(home.settingsFile());
    c.arrange();
    EXPECT_EQ(settingsRead(), c.expected) << c.name;
  }
}

TEST(ReadTunnelConfig, SaysWhyThereAreNoSettingsByTheFilesNameAndQuotesNothingOfIt) {
  const test::TemporaryHome home;
  const struct {
    std::function<void()> arrange;
    std::string why;
  } cases[] = {
      {[] {}, "vpn-tunnel-config.json is missing"},
      {[&] { test::fs::create_directories(home.settingsFile()); }, "vpn-tunnel-config.json: not a regular file"},
      {[&] { home.writeSettings(std::string((1 << 20) + 1, ' ')); },
       "vpn-tunnel-config.json: larger than 1048576 bytes"},
      {[&] { home.writeSettings(R"({"uuid": "secret-uuid")"); }, "vpn-tunnel-config.json is not JSON"},
      {[&] { home.writeSettings(R"(["secret-uuid"])"); }, "vpn-tunnel-config.json is not a JSON object"},
      {[&] { home.writeSettings(""); }, "vpn-tunnel-config.json is not JSON"},
  };
  for (const auto& c : cases) {
    test::fs::remove_all(test::dataDirectory(home.path()));
    c.arrange();
    const Result<TunnelConfig> read = readTunnelConfig();
    ASSERT_FALSE(read) << c.why;
    EXPECT_EQ(read.error().description(), c.why);
  }
}

TEST(ReadTunnelConfig, ReadsTheFileAfreshEachTime) {
  const test::TemporaryHome home;
  home.writeSettings(R"({"address": "first"})");
  EXPECT_EQ(settingsRead(), TunnelConfig{.address = "first"});
  home.writeSettings(R"({"address": "second"})");
  EXPECT_EQ(settingsRead(), TunnelConfig{.address = "second"});
  test::fs::remove(home.settingsFile());
  EXPECT_EQ(settingsRead(), std::nullopt);
}

// The whole configuration, read from the settings, is StartTunnel's test;
// here, what it holds when an integer and a boolean could be mistaken for
// each other: the integer 1 and true, the integer 0 and false, stay apart.
TEST(MakeProviderConfiguration, KeepsAPortOfOneOrZeroAnIntegerBesideTheBoolean) {
  const struct {
    TunnelConfig config;
    ProviderValue port;
    ProviderValue allowInsecure;
  } cases[] = {
      {TunnelConfig{.port = 1, .allowInsecure = true}, std::int64_t{1}, true},
      {TunnelConfig{.port = 0, .allowInsecure = true}, std::int64_t{0}, true},
  };
  for (const auto& c : cases) {
    const ProviderConfiguration made = makeProviderConfiguration(c.config);
    EXPECT_EQ(made.at("port"), c.port) << ::testing::PrintToString(c.config);
    EXPECT_EQ(made.at("allowInsecure"), c.allowInsecure) << ::testing::PrintToString(c.config);
  }
}

}  // namespace
}  // namespace quilmare
