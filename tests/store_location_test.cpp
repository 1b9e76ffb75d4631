// SPDX-License-Identifier: Apache-2.0
// Where the built launcher's local service keeps its store: the user's state
// directory, as the XDG base directory rule names it, and only when nobody
// else can change the store's directory.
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

// A store directory that another user owns, or that group or others may
// write, holds credentials that they could read or replace: it is refused,
// with why, and nothing in it is read or written. Another user's directory
// only root can make.
TEST(StoreLocation, AStoreDirectoryThatOthersCanChangeIsRefusedWithWhy) {
  const struct {
    const char* name;
    unsigned mode;
    bool anotherUsers;
    const char* why;  // nothing: used
  } cases[] = {
      {"the user's, private", 0700, false, nullptr},
      {"the user's, readable by all", 0755, false, nullptr},
      {"the user's, writable by its group", 0770, false, "writable by others (mode 0770)"},
      {"the user's, writable by others", 0703, false, "writable by others (mode 0703)"},
      {"the user's, writable by all", 0777, false, "writable by others (mode 0777)"},
      {"the user's, writable by all and sticky", 01777, false, "writable by others (mode 1777)"},
      {"another user's, private", 0700, true, "owned by another user (uid 65534)"},
      {"another user's, writable by all", 0777, true, "owned by another user (uid 65534)"},
  };
  TempDir work;
  Installation install(work.path() / "bin");
  installProvider(install);
  for (const auto& c : cases) {
    if (c.anotherUsers && geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    TempDir home;
    fs::create_directories(dataDirectory(home.path()));
    writeText(settingsFile(home.path()), R"({"address": "vpn.example.net"})");
    const fs::path store = vpnStore(home.path());
    fs::create_directories(store);
    fs::permissions(store, static_cast<fs::perms>(c.mode));
    if (c.anotherUsers) {
      ASSERT_EQ(chown(store.c_str(), 65534, 65534), 0);
    }

    const auto run = startHeldLauncher(install.launcher, home.path(), work.path() / "ready",
                                       {{"QUILMARE_VPN_SERVICE", "local"}});
    EXPECT_EQ(sendCommand(controlSocket(home.path()), "start"), "");
    const std::string status = sendCommand(controlSocket(home.path()), "status");
    run->release();
    EXPECT_EQ(run->wait(), 0);
    killRecordedTunnels(home.path());
    if (c.why == nullptr) {
      EXPECT_EQ(status, "connected\n");
      EXPECT_EQ(run->standardError(), "");
      EXPECT_EQ(savedConfigurations(home.path()), 1);
      continue;
    }
    const std::string why = store.string() + ": " + c.why + "\n";
    EXPECT_EQ(status, "unknown\nstatus error: " + why);
    EXPECT_EQ(run->standardError(), "Quilmare Launcher: loadAllFromPreferences error: " + why);
    EXPECT_TRUE(fs::is_empty(store)) << "the store was used";
  }
}

}  // namespace
}  // namespace quilmare::test
