// SPDX-License-Identifier: Apache-2.0
// "status" end to end: a running launcher, its local VPN service and the demo
// provider, under a temporary home.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "test_support.h"

namespace quilmare::test {
namespace {

class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    installProvider(install);
    fs::create_directories(dataDirectory(home()));
    writeText(settingsFile(home()), R"({"address": "vpn.example.net", "uuid": "secret-uuid"})");
    launcher = startHeldLauncher(install.launcher, home(), work.path() / "ready");
  }
  void TearDown() override {
    launcher->release();
    EXPECT_EQ(launcher->wait(), 0);
    killRecordedTunnels(home());
  }

  fs::path home() const { return homeDir.path(); }
  std::string send(const std::string& bytes) const { return sendCommand(controlSocket(home()), bytes); }

  // A connection that has sent `bytes` and ended its side, left open unread.
  int sendAndLeave(const std::string& bytes) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, controlSocket(home()).c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    shutdown(fd, SHUT_WR);
    return fd;
  }

  TempDir homeDir;
  TempDir work;
  Installation install{work.path() / "bin"};
  std::unique_ptr<LauncherRun> launcher;
};

TEST_F(Status, TheWordInAnyCaseWithinWhiteSpaceIsAnsweredAndNothingElseIs) {
  const struct {
    std::string bytes;
    std::string reply;
  } cases[] = {
      {"status", "invalid\n"},
      {"STATUS\n", "invalid\n"},
      {" Status\t", "invalid\n"},
      {"status" + std::string(250, ' '), "invalid\n"},
      {"statu", ""},
      {"status now", ""},
      {std::string(256, ' ') + "status", ""},
      {"stop", ""},
      {"start", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.bytes), c.reply) << ::testing::PrintToString(c.bytes);
}

TEST_F(Status, FollowsTheTunnelFromInvalidToConnectedToDisconnected) {
  EXPECT_EQ(send("status"), "invalid\n");
  EXPECT_EQ(send("start"), "");
  // A status takes its turn after the start: the provider runs by then.
  EXPECT_EQ(send("status"), "connected\n");
  EXPECT_EQ(send("stop"), "");
  const std::string stopping = send("status");
  EXPECT_TRUE(stopping == "disconnecting\n" || stopping == "disconnected\n") << stopping;
  EXPECT_TRUE(eventually([&] { return send("status") == "disconnected\n"; }));
  EXPECT_TRUE(tunnelRecords(home()).empty());
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(launcher->standardError(), "");
}

TEST_F(Status, ARefusedStartIsToldUntilAStartSucceeds) {
  const fs::path provider = install.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID;
  const fs::path aside = work.path() / "provider";
  fs::rename(provider, aside);
  EXPECT_EQ(send("start"), "");
  const std::string refused = send("status");
  EXPECT_TRUE(refused.starts_with("disconnected\nstartVPNTunnel error: open(" + provider.string() + "): "))
      << refused;
  EXPECT_TRUE(refused.ends_with("\n") && std::count(refused.begin(), refused.end(), '\n') == 2) << refused;
  EXPECT_EQ(send("status"), refused) << "told again";
  EXPECT_EQ(send("stop"), "");
  EXPECT_EQ(send("status"), refused) << "a stop is no start";
  fs::rename(aside, provider);
  EXPECT_EQ(send("start"), "");
  EXPECT_EQ(send("status"), "connected\n");
}

TEST_F(Status, AStartWithoutSettingsStaysSilentButIsTold) {
  const struct {
    std::string settings;  // "" for no file
    std::string why;
  } cases[] = {
      {"", "vpn-tunnel-config.json is missing"},
      {R"(["secret-uuid"])", "vpn-tunnel-config.json is not a JSON object"},
      {R"({"uuid": "secret-uuid")", "vpn-tunnel-config.json is not JSON"},
  };
  for (const auto& c : cases) {
    fs::remove(settingsFile(home()));
    if (!c.settings.empty()) writeText(settingsFile(home()), c.settings);
    EXPECT_EQ(send("start"), "");
    EXPECT_EQ(send("status"), "invalid\nsettings error: " + c.why + "\n");
  }
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(launcher->standardError(), "");
  EXPECT_EQ(savedConfigurations(home()), 0) << "nothing saved";
}

TEST_F(Status, AClientThatNeverReadsOrClosesAtOnceDoesNotHoldUpTheNext) {
  const int unread = sendAndLeave("status");
  close(sendAndLeave("status"));
  EXPECT_EQ(send("start"), "");
  EXPECT_EQ(send("status"), "connected\n");
  char answer[32] = {};
  EXPECT_EQ(read(unread, answer, sizeof answer), 8) << "its answer waited for it";
  EXPECT_STREQ(answer, "invalid\n");
  close(unread);
}

// A provider that ends by itself is told, by how it ended, in "status" and
// once on standard error, until a later start is taken.
TEST_F(Status, AProviderThatEndsByItselfIsToldByHowItEndedUntilALaterStart) {
  const fs::path provider = install.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID;
  const fs::path demoProvider = work.path() / "demo-provider";
  fs::copy_file(provider, demoProvider);
  const std::string killed = "the tunnel ended: its provider was killed by signal 9 (SIGKILL)";
  const std::string exited = "the tunnel ended: its provider exited with status 3";

  EXPECT_EQ(send("start"), "");
  EXPECT_EQ(send("status"), "connected\n");
  killRecordedTunnels(home());
  EXPECT_TRUE(eventually([&] { return send("status") == "disconnected\n" + killed + "\n"; })) << send("status");
  EXPECT_EQ(send("stop"), "");
  EXPECT_EQ(send("status"), "disconnected\n" + killed + "\n") << "a stop is no start";

  fs::remove(provider);
  writeText(provider, "#!/bin/sh\nexit 3\n");
  fs::permissions(provider, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(send("start"), "");
  EXPECT_TRUE(eventually([&] { return send("status") == "disconnected\n" + exited + "\n"; })) << send("status");

  fs::remove(provider);
  fs::copy_file(demoProvider, provider);
  EXPECT_EQ(send("start"), "");
  EXPECT_EQ(send("status"), "connected\n");
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(launcher->standardError(), "Quilmare Launcher: " + killed + "\nQuilmare Launcher: " + exited + "\n");
}

// Paths and messages from outside are written by one rule wherever they
// leave the launcher (standard error, a status answer, a follower's answer),
// so that each line stays one line of UTF-8 and reads back one way. Here the
// home's path carries them: in the start's error on the local service (its
// installation has no provider), and in the reason of an unknown status on
// NetworkManager without its module.
TEST(StatusLines, OutsideTextIsWrittenByOneRuleOnStandardErrorInTheStatusAndToFollowers) {
  const struct {
    const char* name;
    std::string directory;
    std::string shown;
  } cases[] = {
      {"a line feed and a tab", "line\nfeed\ttab", "line\\nfeed\\ttab"},
      {"a carriage return", "cr\rhere", "cr\\rhere"},
      {"ESC and DEL", "esc\x1b[31m del\x7f", "esc\\x1b[31m del\\x7f"},
      {"a backslash", "back\\nslash", "back\\\\nslash"},
      {"a C1 control", "csi \xc2\x9b", "csi \\xc2\\x9b"},
      {"bytes that are not UTF-8", "\xff\xfe", "\\xff\\xfe"},
      {"UTF-8", "Grüße", "Grüße"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir root;
    const fs::path home = root.path() / c.directory;
    const std::string shownHome = root.path().string() + "/" + c.shown;
    const Installation install(home / "bin");
    fs::remove_all(install.directory / "modules");
    fs::create_directories(dataDirectory(home));
    writeText(settingsFile(home), R"({"address": "vpn.example.net"})");
    const struct {
      const char* service;
      std::string line;    // on standard error, after the prefix
      std::string status;  // the answer
    } roads[] = {
        {"local", "startVPNTunnel error: open(" + shownHome + "/bin/PlugIns): No such file or directory\n",
         "disconnected\nstartVPNTunnel error: open(" + shownHome + "/bin/PlugIns): No such file or directory\n"},
        {"networkmanager",
         "loadAllFromPreferences error: open(" + shownHome + "/bin/modules): No such file or directory\n",
         "unknown\nstatus error: open(" + shownHome + "/bin/modules): No such file or directory\n"},
    };
    for (const auto& road : roads) {
      SCOPED_TRACE(road.service);
      const auto launcher =
          startHeldLauncher(install.launcher, home, root.path() / "ready", {{"QUILMARE_VPN_SERVICE", road.service}});
      Watch watch(controlSocket(home));
      // The first answer already, where the start changes nothing.
      std::optional<std::string> told = watch.next();
      EXPECT_EQ(sendCommand(controlSocket(home), "start"), "");
      EXPECT_EQ(sendCommand(controlSocket(home), "status"), road.status);
      if (told != road.status) told = watch.next();
      EXPECT_EQ(told, road.status);
      // A second launcher under that home is refused in one line too.
      const Outcome second = runLauncher(install.launcher, home);
      EXPECT_EQ(second.status, 1);
      EXPECT_EQ(second.standardError, "Quilmare Launcher: another launcher is serving " + shownHome +
                                          "/Library/Application Support/Quilmare/vpn-control.sock\n");
      launcher->release();
      EXPECT_EQ(launcher->wait(), 0);
      EXPECT_EQ(launcher->standardError(), "Quilmare Launcher: " + road.line);
    }
  }
}

// The demo provider refuses settings that cannot work, passed on unchanged by
// the launcher: it ends with a status of its own and says why in its log.
TEST_F(Status, TheDemoProviderRefusesAnEmptyAddressOrAPortOutsideItsRange) {
  const std::string ended = "the tunnel ended: its provider exited with status 2";
  const struct {
    std::string settings;
    std::string why;
  } cases[] = {
      {R"({"port": 443})", "the address is empty"},
      {R"({"address": "", "port": 443})", "the address is empty"},
      {R"({"address": "vpn.example.net", "port": 70000})", "the port 70000 is not from 1 to 65535"},
      {R"({"address": "vpn.example.net", "port": 65536})", "the port 65536 is not from 1 to 65535"},
      {R"({"address": "vpn.example.net", "port": 0})", "the port 0 is not from 1 to 65535"},
      {R"({"address": "vpn.example.net", "port": -1})", "the port -1 is not from 1 to 65535"},
  };
  std::string told;
  for (const auto& c : cases) {
    writeText(settingsFile(home()), c.settings);
    EXPECT_EQ(send("start"), "");
    EXPECT_TRUE(eventually([&] { return send("status") == "disconnected\n" + ended + "\n"; }))
        << c.settings << ": " << send("status");
    std::string text;
    for (const auto& entry : fs::directory_iterator(vpnStore(home()) / "tunnels")) {
      if (entry.path().extension() == ".log") text += readText(entry.path());
    }
    EXPECT_NE(text.find("The tunnel configuration cannot work: " + c.why + "; stopping.\n"), std::string::npos)
        << c.settings << ": " << text;
    told += "Quilmare Launcher: " + ended + "\n";
  }
  // The edges of the range are taken.
  for (const char* port : {"1", "65535"}) {
    writeText(settingsFile(home()), std::string(R"({"address": "vpn.example.net", "port": )") + port + "}");
    EXPECT_EQ(send("start"), "");
    EXPECT_EQ(send("status"), "connected\n") << port;
  }
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(launcher->standardError(), told);
}

}  // namespace
}  // namespace quilmare::test
