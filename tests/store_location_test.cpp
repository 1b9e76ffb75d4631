// SPDX-License-Identifier: Apache-2.0
// Where the built launcher's local service keeps its store: the user's state
// directory, as the XDG base directory rule names it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace quilmare::test {
namespace {

// The providers' logs in the directory `tunnels`.
int logsIn(const fs::path& tunnels) {
  int logs = 0;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(tunnels, missing)) logs += entry.path().extension() == ".log";
  return logs;
}

TEST(StoreLocation, IsUnderAnAbsoluteXdgStateHomeElseUnderTheHomesLocalState) {
  // A relative value taken as a path would land in the launcher's working
  // directory, which is this test's.
  const fs::path relative = "quilmare-relative-state-" + std::to_string(getpid());
  struct Case {
    std::string name;
    std::optional<std::string> value;  // nothing: unset
    bool followed;
  };
  TempDir work;
  const fs::path absolute = work.path() / "state home";
  const std::vector<Case> cases = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"relative", relative.string(), false},
      {"absolute, and missing", absolute.string(), true},
  };
  Installation install(work.path() / "bin");
  installProvider(install);
  for (const Case& c : cases) {
    TempDir home;
    fs::create_directories(dataDirectory(home.path()));
    writeText(settingsFile(home.path()), R"({"address": "vpn.example.net"})");
    std::map<std::string, std::string> environment{{"QUILMARE_VPN_SERVICE", "local"},
                                                   {"TEST_JVM_SEND", "start,stop"}};
    if (c.value) environment["XDG_STATE_HOME"] = *c.value;

    const Outcome outcome = runLauncher(install.launcher, home.path(), environment);
    killRecordedTunnels(home.path());
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_EQ(outcome.standardError, "") << c.name;
    const fs::path store = c.followed ? absolute / "quilmare-vpn" : vpnStore(home.path());
    EXPECT_NE(readText(store / "preferences.json").find("vpn.example.net"), std::string::npos) << c.name;
    EXPECT_EQ(logsIn(store / "tunnels"), 1) << c.name;
    if (c.followed) {
      EXPECT_FALSE(fs::exists(home.path() / ".local")) << c.name;
      // Made by the launcher, so private to the user, as is the store.
      EXPECT_EQ(fs::status(absolute).permissions(), fs::perms::owner_all) << c.name;
      EXPECT_EQ(fs::status(store).permissions(), fs::perms::owner_all) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(absolute)) << c.name;
    }
    EXPECT_FALSE(fs::exists(relative)) << c.name;
    fs::remove_all(relative);
  }
}

}  // namespace
}  // namespace quilmare::test
