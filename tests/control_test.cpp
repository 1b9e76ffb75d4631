// SPDX-License-Identifier: Apache-2.0
// Control commands end to end: a running launcher, its local VPN service and
// the demo provider, under a temporary home.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "test_support.h"

namespace quilmare::test {
namespace {

const char* const settings = R"({"address": "vpn.example.net", "port": 8443, "uuid": "secret-uuid",
  "publicKey": "secret-key", "shortId": "secret-short", "sni": "example.net", "flow": "", "allowInsecure": false})";

class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    installProvider(install);
    fs::create_directories(dataDirectory(home()));
    writeText(settingsFile(home()), settings);
  }
  void TearDown() override { killRecordedTunnels(home()); }

  fs::path home() const { return homeDir.path(); }
  fs::path socket() const { return controlSocket(home()); }

  std::unique_ptr<LauncherRun> startLauncher() {
    return startHeldLauncher(install.launcher, home(), work.path() / "ready");
  }

  // Commands are served in order and the service carries them out in order,
  // so once a last "start" with settings of its own has been stored, every
  // command before it has had its effect.
  void awaitAllCommands() {
    writeText(settingsFile(home()), R"({"address": "last.example.net"})");
    EXPECT_EQ(sendCommand(socket(), "start"), "");
    EXPECT_TRUE(eventually([&] { return savedServerAddresses(home()) == std::vector<std::string>{"last.example.net"}; }));
    writeText(settingsFile(home()), settings);
  }

  // Without a provider each start that reaches the service fails in one line
  // on standard error: the starts that the commands made, counted once the
  // launcher has finished them all and exited.
  static int startsAtExit(LauncherRun& launcher) {
    launcher.release();
    EXPECT_EQ(launcher.wait(), 0);
    const std::string text = launcher.standardError();
    int count = 0;
    for (std::size_t at = 0; (at = text.find("startVPNTunnel error", at)) != std::string::npos; ++at) ++count;
    return count;
  }

  TempDir homeDir;
  TempDir work;
  Installation install{work.path() / "bin"};
};

TEST_F(Control, OnlyTheFirst256BytesOfValidUtf8HoldingOneWordStartTheTunnel) {
  fs::remove_all(install.directory / "PlugIns");
  const struct {
    std::string bytes;
    bool starts;
  } cases[] = {
      {"start", true},
      {" \t\r\nSTART\r\n", true},
      {"\xc2\xa0StArT\xe2\x80\xa8", true},
      {"start" + std::string(300, ' '), true},  // what lies past byte 256 is never read
      {"stop" + std::string(4 << 20, 'x'), false},  // and is taken to its end, without a reset
      {std::string(300, ' ') + "start", false},
      {"start" + std::string(250, ' ') + "\xc3\xa9", false},  // the 256th byte cuts the character
      {"", false},
      {"start stop", false},
      {std::string("start\0", 6), false},
      {"\xef\xbd\x93\xef\xbd\x94\xef\xbd\x81\xef\xbd\x92\xef\xbd\x94", false},  // full-width letters
      {"start\xff", false},
  };
  // One launcher a case: starts that wait their turn together are carried out as one.
  for (const auto& c : cases) {
    const auto launcher = startLauncher();
    EXPECT_EQ(sendCommand(socket(), c.bytes), "") << "a reply to " << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(startsAtExit(*launcher), c.starts ? 1 : 0) << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(Control, StartRunsTheProviderAndStopEndsIt) {
  const auto launcher = startLauncher();
  EXPECT_EQ(sendCommand(socket(), "start\n"), "");
  ASSERT_TRUE(eventually([&] { return tunnelRecords(home()).size() == 1; }));
  for (const char* ignored : {"stop.", "sto p", "stopstop"}) EXPECT_EQ(sendCommand(socket(), ignored), "");
  awaitAllCommands();
  EXPECT_EQ(savedConfigurations(home()), 1);
  ASSERT_TRUE(eventually([&] { return tunnelRecords(home()).size() == 1; }));  // the new start replaced it
  EXPECT_EQ(sendCommand(socket(), " Stop\r\n"), "");
  EXPECT_TRUE(eventually([&] { return tunnelRecords(home()).empty(); }));
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(launcher->standardError(), "");
}

TEST_F(Control, TwoStartsThenOneStopLeaveNoProviderRunning) {
  const auto launcher = startLauncher();
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  writeText(settingsFile(home()), R"({"address": "second.example.net"})");
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  // The provider of the second start has its settings: both starts are done.
  ASSERT_TRUE(eventually([&] {
    const std::vector<fs::path> records = tunnelRecords(home());
    if (records.size() != 1) return false;
    fs::path log = records.front();
    return readText(log.replace_extension(".log")).find("second.example.net") != std::string::npos;
  }));
  EXPECT_EQ(sendCommand(socket(), "stop"), "");
  EXPECT_TRUE(eventually([&] { return tunnelRecords(home()).empty(); }));
  const fs::path provider = install.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID;
  EXPECT_TRUE(eventually([&] { return processesRunning(provider).empty(); }));
}

TEST_F(Control, ASilentClientHoldsLaterOnesOnlyUntilItsDeadline) {
  const auto launcher = startLauncher();
  // Connected first, so accepted first; it never writes nor ends its side.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket().c_str());
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  // The start was served only after the launcher had given up on the silent
  // client: its end of the stream is there already, and nothing before it.
  pollfd ended{silent, POLLIN, 0};
  EXPECT_EQ(poll(&ended, 1, 0), 1);
  char byte;
  EXPECT_EQ(read(silent, &byte, 1), 0);
  close(silent);
  EXPECT_TRUE(eventually([&] { return savedConfigurations(home()) == 1; }));
}

TEST_F(Control, AClientOfAnotherUserIsClosedUnheardAndUnanswered) {
  fs::remove_all(install.directory / "PlugIns");
  const auto launcher = startLauncher();
  // Let the connection reach the peer check: the way there, and the socket itself.
  for (fs::path dir = socket().parent_path(); dir != home().parent_path(); dir = dir.parent_path()) {
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
  }
  fs::permissions(socket(), fs::perms::all);
  const pid_t client = fork();
  if (client == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // Closed unread, the connection may end in a reset; it must carry nothing back.
    const std::string reply = sendCommand(socket(), "start");
    _exit(reply.starts_with("!connect") ? 3 : reply.empty() || reply.starts_with("!read") ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(client, &status, 0), client);
  EXPECT_NE(WEXITSTATUS(status), 3) << "the other user could not connect at all";
  EXPECT_NE(WEXITSTATUS(status), 4) << "the other user was written to";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(startsAtExit(*launcher), 0);
}

TEST_F(Control, AStopSentJustBeforeTheApplicationExitsIsCarriedOutBeforeTheLauncherExits) {
  // Many configurations make every request of the service take a while.
  writeStoreOf(home(), 300, "Other");
  {
    const auto launcher = startLauncher();
    EXPECT_EQ(sendCommand(socket(), "start"), "");
    ASSERT_TRUE(eventually([&] { return tunnelRecords(home()).size() == 1; }, std::chrono::seconds(30)));
    launcher->release();
    EXPECT_EQ(launcher->wait(), 0);
  }
  const fs::path provider = install.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID;
  ASSERT_EQ(processesRunning(provider).size(), 1u) << "the tunnel outlives its launcher";
  const Outcome outcome = runLauncher(install.launcher, home(), {{"TEST_JVM_SEND", "stop"}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_TRUE(tunnelRecords(home()).empty());
  EXPECT_TRUE(eventually([&] { return processesRunning(provider).empty(); }, std::chrono::seconds(1)))
      << "the stop was lost at exit";
}

TEST_F(Control, AStartSentJustBeforeTheApplicationExitsIsCarriedOutBeforeTheLauncherExits) {
  writeStoreOf(home(), 300, "Other");
  const Outcome outcome = runLauncher(install.launcher, home(), {{"TEST_JVM_SEND", "start"}, {"TEST_JVM_EXIT", "5"}});
  EXPECT_EQ(outcome.status, 5);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(savedConfigurations(home()), 301);
  EXPECT_EQ(tunnelRecords(home()).size(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
}

}  // namespace
}  // namespace quilmare::test
