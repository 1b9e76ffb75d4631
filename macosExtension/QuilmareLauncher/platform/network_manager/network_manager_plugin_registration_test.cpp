// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_plugin_registration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "test_support.h"

namespace quilmare {
namespace {

namespace fs = test::fs;

// Checks the plugin lookup against real files in temporary directories. A table pairs each layout
// with the expected answer, and one loop builds the layout in two new directories and runs the
// lookup over both. A second test covers directories that are missing or are not directories. The
// registrations share one bundle id, so a case differs only in where and how that id is written.
constexpr const char* kBundle = "com.example.Tunnel";

// Puts the service key between two others, so the cases using it also show that neighbouring keys
// do not disturb the match.
std::string registration(const std::string& service) {
  return "[VPN Connection]\nname=example\nservice=" + service + "\nprogram=/usr/lib/example/plugin\n";
}

// Which registrations count, each in two plugin directories of its own
// (the second the one NetworkManager reads after the first).
TEST(NetworkManagerPluginRegistration, OnlyANameFileThatRegistersTheServiceInItsVpnConnectionGroupCounts) {
  struct Case {
    const char* name;
    // Lays out the two directories.
    std::function<void(const fs::path& first, const fs::path& second)> make;
    bool registered;
  };
  // The table's lambdas capture this by reference, so it has to be declared before them and live
  // as long as they do.
  const auto write = [](const fs::path& file, const std::string& text) { test::writeText(file, text); };
  const Case cases[] = {
      {"nothing registered", [](const fs::path&, const fs::path&) {}, false},
      {"in the first directory", [&](const fs::path& first, const fs::path&) {
         write(first / "example.name", registration(kBundle));
       }, true},
      {"in the second directory", [&](const fs::path&, const fs::path& second) {
         write(second / "example.name", registration(kBundle));
       }, true},
      {"among registrations of other services", [&](const fs::path& first, const fs::path& second) {
         write(first / "a.name", registration("org.example.A"));
         write(second / "b.name", registration("org.example.B"));
         // The match comes last, behind two files for other services, so a lookup that stopped at
         // the first registration it read would fail here.
         write(second / "c.name", registration(kBundle));
       }, true},
      {"another service only", [&](const fs::path& first, const fs::path&) {
         write(first / "other.name", registration("org.example.Other"));
       }, false},
      {"a service that only begins with the bundle id", [&](const fs::path& first, const fs::path&) {
         // Gives com.example.Tunnel.Other, which a prefix comparison would wrongly accept.
         write(first / "longer.name", registration(std::string(kBundle) + ".Other"));
       }, false},
      {"a service that only ends with the bundle id", [&](const fs::path& first, const fs::path&) {
         // Gives org.com.example.Tunnel, which a suffix or substring search would wrongly accept.
         write(first / "prefixed.name", registration(std::string("org.") + kBundle));
       }, false},
      {"the key in another group", [&](const fs::path& first, const fs::path&) {
         // The right group is opened first and then left, so this fails if a later header does not
         // end it.
         write(first / "other-group.name",
               std::string("[VPN Connection]\nname=example\n[GNOME]\nservice=") + kBundle + "\n");
       }, false},
      {"the key before any group", [&](const fs::path& first, const fs::path&) {
         write(first / "no-group.name", std::string("service=") + kBundle + "\n[VPN Connection]\nname=example\n");
       }, false},
      {"the group in other case", [&](const fs::path& first, const fs::path&) {
         write(first / "case.name", std::string("[vpn connection]\nservice=") + kBundle + "\n");
       }, false},
      {"the group after another", [&](const fs::path& first, const fs::path&) {
         // The first service key lies outside the group and must neither match nor end the search
         // before the second one.
         write(first / "later.name", std::string("[GNOME]\nservice=org.example.Other\n[VPN Connection]\nservice=") +
                                         kBundle + "\n");
       }, true},
      {"a comment", [&](const fs::path& first, const fs::path&) {
         write(first / "commented.name", std::string("[VPN Connection]\n# service=") + kBundle + "\n");
       }, false},
      {"another key with the bundle id", [&](const fs::path& first, const fs::path&) {
         // Neither key is "service": one holds the id under a different name, the other only
         // begins with the right word, so keys must be compared whole.
         write(first / "named.name", std::string("[VPN Connection]\nname=") + kBundle + "\nservices=" + kBundle + "\n");
       }, false},
      {"white space and CRLF around key and value, no last newline", [&](const fs::path& first, const fs::path&) {
         // After the line is trimmed, the key is still "service" followed by a space and a tab, so
         // key and value need trimming again once split at the equals sign.
         write(first / "spaced.name", std::string("  [VPN Connection]\r\n\tservice \t= ") + kBundle + " \r");
       }, true},
      {"an empty file beside it", [&](const fs::path& first, const fs::path&) {
         write(first / "empty.name", "");
         write(first / "example.name", registration(kBundle));
       }, true},
      {"a file not named *.name", [&](const fs::path& first, const fs::path& second) {
         write(first / "example.name.bak", registration(kBundle));
         write(second / "example.conf", registration(kBundle));
         // This name does pass the suffix test, but an empty file registers nothing.
         write(second / ".name", "");
       }, false},
      {"a directory named *.name", [&](const fs::path& first, const fs::path&) {
         fs::create_directory(first / "example.name");
         // The nested file would match if the search went down into subdirectories.
         write(first / "example.name" / "example.name", registration(kBundle));
       }, false},
      {"a FIFO named *.name, which is not waited on", [](const fs::path& first, const fs::path&) {
         // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would
         // hang the test here. The assertion leaves only this lambda; the loop body goes on.
         ASSERT_EQ(mkfifo((first / "example.name").c_str(), 0644), 0);
       }, false},
      {"a link to a registration", [&](const fs::path& first, const fs::path& second) {
         // The target has no ".name" ending, so only the link in the first directory can make this
         // case true.
         write(second / "elsewhere", registration(kBundle));
         fs::create_symlink(second / "elsewhere", first / "example.name");
       }, true},
      {"a link to nothing", [](const fs::path& first, const fs::path& second) {
         fs::create_symlink(second / "nothing", first / "example.name");
       }, false},
      {"a registration of 64 KiB", [&](const fs::path& first, const fs::path&) {
         const std::string text = registration(kBundle);
         // The padding is one comment line: 89 bytes of registration, "#", 65445 times "x" and a
         // newline make exactly 65536, showing that the limit itself is still accepted.
         write(first / "large.name", text + "#" + std::string(64 * 1024 - text.size() - 2, 'x') + "\n");
       }, true},
      {"a registration of more than 64 KiB", [&](const fs::path& first, const fs::path&) {
         const std::string text = registration(kBundle);
         // One "x" more than in the case above gives 65537 bytes. The registration at the start is
         // intact, so size alone rejects it.
         write(first / "larger.name", text + "#" + std::string(64 * 1024 - text.size() - 1, 'x') + "\n");
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so no file of one layout can satisfy the next.
    test::TempDir root;
    const fs::path first = root.path() / "usr-lib";
    const fs::path second = root.path() / "etc";
    // Both exist before the layout is made, as the lambdas write straight into them.
    fs::create_directory(first);
    fs::create_directory(second);
    c.make(first, second);
    EXPECT_EQ(isNetworkManagerPluginRegistered({first.string(), second.string()}, kBundle), c.registered);
  }
}

TEST(NetworkManagerPluginRegistration, DirectoriesThatCannotBeReadHoldNone) {
  test::TempDir root;
  // A valid registration under a matching name, so the false answers below come from the
  // directories passed, and the last check can find it through the root.
  const fs::path file = root.path() / "example.name";
  test::writeText(file, registration(kBundle));
  EXPECT_FALSE(isNetworkManagerPluginRegistered({}, kBundle));
  EXPECT_FALSE(isNetworkManagerPluginRegistered({(root.path() / "missing").string()}, kBundle));
  // A registration file named as a directory is no directory of them.
  EXPECT_FALSE(isNetworkManagerPluginRegistered({file.string()}, kBundle));
  // The directories that cannot be read are passed over, not the end of the search.
  EXPECT_TRUE(isNetworkManagerPluginRegistered({(root.path() / "missing").string(), file.string(),
                                                root.path().string()},
                                               kBundle));
}

}  // namespace
}  // namespace quilmare
