// SPDX-License-Identifier: Apache-2.0
// The built launcher with settings and providers that misbehave: settings
// that are no small regular file, a provider that will not stop when asked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace quilmare::test {
namespace {

// Whether process `pid` has ended: gone, or a zombie not yet reaped.
bool hasEnded(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

class StoreResilience : public ::testing::Test {
 protected:
  void TearDown() override { killRecordedTunnels(homeDir.path()); }

  fs::path home() const { return homeDir.path(); }
  fs::path socket() const { return controlSocket(home()); }

  // A launcher whose child holds on until released and then exits with 3.
  std::unique_ptr<LauncherRun> startLauncher() {
    return startHeldLauncher(install.launcher, home(), work.path() / "ready", {{"TEST_JVM_EXIT", "3"}});
  }

  TempDir homeDir;
  TempDir work;
  Installation install{work.path() / "bin"};
};

TEST_F(StoreResilience, SettingsThatAreNoSmallRegularFileAreNoneAndTheLauncherServesOn) {
  const std::string settings = R"({"address": "vpn.example.net"})";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
  };
  const std::vector<Case> cases = {
      {"a FIFO that no one writes", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
      {"a file over 1 MiB",
       [&](const fs::path& file) { writeText(file, settings + std::string((1 << 20) + 1 - settings.size(), ' ')); }},
      {"a directory", [](const fs::path& file) { fs::create_directories(file); }},
  };
  installProvider(install);
  for (const Case& c : cases) {
    fs::remove_all(home());
    fs::create_directories(dataDirectory(home()));
    c.arrange(settingsFile(home()));
    const auto launcher = startLauncher();
    EXPECT_EQ(sendCommand(socket(), "start"), "") << c.name;
    // Served still: the start was no settings, not a wait.
    EXPECT_EQ(sendCommand(socket(), "stop"), "") << c.name;
    EXPECT_EQ(sendCommand(socket(), "start"), "") << c.name;
    launcher->release();
    EXPECT_EQ(launcher->wait(), 3) << c.name;
    EXPECT_LE(savedConfigurations(home()), 0) << c.name;
    EXPECT_TRUE(tunnelRecords(home()).empty()) << c.name;
    EXPECT_EQ(launcher->standardError(), "") << c.name;
  }
}

TEST_F(StoreResilience, AProviderThatIgnoresSigtermIsKilledAndItsRecordRemovedBeforeTheLauncherExits) {
  const fs::path provider = install.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID;
  makeInstallationDirectory(provider.parent_path());
  writeText(provider, kStubbornProvider);
  fs::permissions(provider, fs::perms::owner_all);
  fs::create_directories(dataDirectory(home()));
  writeText(settingsFile(home()), R"({"address": "vpn.example.net"})");

  const auto launcher = startLauncher();
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  ASSERT_TRUE(eventually([&] { return tunnelRecords(home()).size() == 1; }));
  const fs::path record = tunnelRecords(home()).front();
  const pid_t pid = nlohmann::json::parse(readText(record)).at("pid").get<pid_t>();
  fs::path log = record;
  log.replace_extension(".log");
  ASSERT_TRUE(eventually([&] { return readText(log).find("running") != std::string::npos; }));

  EXPECT_EQ(sendCommand(socket(), "stop"), "");
  launcher->release();
  EXPECT_EQ(launcher->wait(), 3);
  // The launcher waited for the kill before it exited.
  EXPECT_TRUE(hasEnded(pid));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_NE(readText(log).find("told to stop"), std::string::npos) << readText(log);
}

TEST_F(StoreResilience, RequestsStillOpenWhenTheFinishingTimeIsUpAreCountedInOneLine) {
  installProvider(install);
  fs::create_directories(dataDirectory(home()));
  writeText(settingsFile(home()), R"({"address": "vpn.example.net"})");
  // Another process holds the store's lock past the end: the first start's save waits on it.
  fs::create_directories(vpnStore(home()));
  const int lock = open((vpnStore(home()) / "preferences.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const Outcome outcome =
      runLauncher(install.launcher, home(), {{"TEST_JVM_SEND", "start,start,stop"}, {"TEST_JVM_EXIT", "4"}});
  close(lock);
  EXPECT_EQ(outcome.status, 4);
  // The start under way, and the stop that took the waiting start's place.
  EXPECT_EQ(outcome.standardError, "Quilmare Launcher: 2 tunnel requests dropped at exit\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
  EXPECT_TRUE(tunnelRecords(home()).empty());
}

}  // namespace
}  // namespace quilmare::test
