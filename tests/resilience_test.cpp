// SPDX-License-Identifier: Apache-2.0
// The launcher under load and faults: many clients, many tunnels, a killed
// launcher, a broken standard error, outsize settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "test_support.h"

namespace quilmare::test {
namespace {

const char* const secrets[] = {"uuid-0f1e2d3c", "publickey-9a8b7c", "shortid-5e4d"};

std::string settingsWithSecrets() {
  return std::string(R"({"address": "vpn.example.net", "uuid": ")") + secrets[0] + R"(", "publicKey": ")" +
         secrets[1] + R"(", "shortId": ")" + secrets[2] + R"("})";
}

// What each open descriptor of `pid` names, one "fd -> target" line each.
std::string openDescriptors(pid_t pid) {
  std::map<int, std::string> named;
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
    named[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), gone).string();
  }
  std::string text;
  for (const auto& [fd, target] : named) text += std::to_string(fd) + " -> " + target + "\n";
  return text;
}

// Connects and then neither writes nor ends its side: the launcher gives up
// on it at its read deadline. Whether it was closed unanswered.
bool silentClient(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  char byte;
  const bool closedUnanswered =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && read(fd, &byte, 1) == 0;
  close(fd);
  return closedUnanswered;
}

class Resilience : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dataDirectory(home()));
    writeText(settingsFile(home()), settingsWithSecrets());
  }
  void TearDown() override { killRecordedTunnels(home()); }

  fs::path home() const { return homeDir.path(); }
  fs::path socket() const { return controlSocket(home()); }

  std::unique_ptr<LauncherRun> startLauncher(LauncherRun::StandardError standardError = LauncherRun::StandardError::gathered) {
    return startHeldLauncher(install.launcher, home(), work.path() / "ready", {}, standardError);
  }

  TempDir homeDir;
  TempDir work;
  Installation install{work.path() / "bin"};
};

TEST_F(Resilience, ABurstOfClientsIsServedAndLeavesNoDescriptorBehind) {
  const auto launcher = startLauncher();
  EXPECT_EQ(sendCommand(socket(), "stop"), "");  // the service's thread is at work from here on
  // The baseline is what stays open once the launcher is idle again, not
  // what a request happens to hold at the moment it is read.
  std::string descriptorsBefore = openDescriptors(launcher->pid());
  ASSERT_TRUE(eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string previous = std::exchange(descriptorsBefore, openDescriptors(launcher->pid()));
    return previous == descriptorsBefore;
  }));

  constexpr int threads = 8;
  constexpr int perThread = 1250;
  std::atomic<int> served{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        if (t == 0 && i == 0) {
          // One client that never ends its side: served out at its deadline.
          if (silentClient(socket())) ++served;
          continue;
        }
        if (i % 10 == 5) {
          // One that leaves at once, without ending its side first.
          const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          std::strcpy(address.sun_path, socket().c_str());
          if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            (void)!write(fd, "sto", 3);
          }
          close(fd);
          ++served;
          continue;
        }
        const std::string reply = sendCommand(socket(), i % 3 == 0 ? "stop" : "nothing");
        if (reply.empty()) ++served;
        if (!reply.empty()) ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(served, threads * perThread);
  EXPECT_EQ(answered, 0);
  EXPECT_TRUE(eventually([&] { return openDescriptors(launcher->pid()) == descriptorsBefore; }))
      << "before:\n" << descriptorsBefore << "after:\n" << openDescriptors(launcher->pid());
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(launcher->standardError(), "");
}

TEST_F(Resilience, TwoHundredStartsKeepOneConfigurationAndRunOneTunnel) {
  installProvider(install);
  const auto launcher = startLauncher();
  ASSERT_EQ(sendCommand(socket(), "start"), "");
  ASSERT_TRUE(eventually([&] { return savedConfigurations(home()) == 1; }));
  for (int i = 0; i < 199; ++i) ASSERT_EQ(sendCommand(socket(), "start"), "");
  // The last start's settings stored mean every start before it is done.
  writeText(settingsFile(home()), R"({"address": "last.example.net"})");
  ASSERT_EQ(sendCommand(socket(), "start"), "");
  EXPECT_TRUE(eventually([&] { return savedServerAddresses(home()) == std::vector<std::string>{"last.example.net"}; },
                         std::chrono::seconds(60)));
  EXPECT_TRUE(eventually([&] { return tunnelRecords(home()).size() == 1; }));
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(launcher->standardError(), "");
}

TEST_F(Resilience, AKilledLaunchersTunnelIsStoppedByTheNextOne) {
  installProvider(install);
  {
    const auto killed = startLauncher();
    EXPECT_EQ(sendCommand(socket(), "start"), "");
    ASSERT_TRUE(eventually([&] { return tunnelRecords(home()).size() == 1; }));
    kill(killed->pid(), SIGKILL);
    EXPECT_EQ(killed->wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket())));  // left behind by the killed one
  const auto next = startLauncher();
  EXPECT_EQ(sendCommand(socket(), "stop"), "");
  EXPECT_TRUE(eventually([&] { return tunnelRecords(home()).empty(); }));
  next->release();
  EXPECT_EQ(next->wait(), 0);
}

TEST_F(Resilience, ABrokenStandardErrorLosesTheMessageAndNothingElse) {
  // No provider is installed: every start is refused with a message.
  const auto launcher = startLauncher(LauncherRun::StandardError::broken);
  for (const char* address : {"first.example.net", "second.example.net"}) {
    writeText(settingsFile(home()), std::string(R"({"address": ")") + address + R"("})");
    EXPECT_EQ(sendCommand(socket(), "start"), "");
    EXPECT_TRUE(eventually([&] { return savedServerAddresses(home()) == std::vector<std::string>{address}; }));
  }
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
}

TEST_F(Resilience, NoCredentialReachesStandardErrorOrTheProvidersLog) {
  {
    const auto refused = startLauncher();  // no provider: the start is refused
    EXPECT_EQ(sendCommand(socket(), "start"), "");
    EXPECT_TRUE(eventually([&] { return !refused->standardError().empty(); }));
    refused->release();
    EXPECT_EQ(refused->wait(), 0);
    EXPECT_TRUE(refused->standardError().starts_with("Quilmare Launcher: startVPNTunnel error: "))
        << refused->standardError();
    for (const char* secret : secrets) EXPECT_EQ(refused->standardError().find(secret), std::string::npos);
  }
  installProvider(install);
  const auto launcher = startLauncher();
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  ASSERT_TRUE(eventually([&] { return tunnelRecords(home()).size() == 1; }));
  fs::path log = tunnelRecords(home()).front();
  log.replace_extension(".log");
  ASSERT_TRUE(eventually([&] { return readText(log).find("vpn.example.net") != std::string::npos; }));
  for (const char* secret : secrets) EXPECT_EQ(readText(log).find(secret), std::string::npos) << readText(log);
}

TEST_F(Resilience, SettingsUpToTheirBoundAreReadWholeAndLargerOnesNotAtAll) {
  const auto launcher = startLauncher();
  writeText(settingsFile(home()), std::string(100'000, '[') + std::string(100'000, ']'));
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  const std::string withinBound((1 << 20) - 100, 'a');
  writeText(settingsFile(home()), R"({"address": ")" + withinBound + R"("})");
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  EXPECT_TRUE(eventually([&] { return savedServerAddresses(home()) == std::vector<std::string>{withinBound}; }));
  // Past the bound the file holds no settings: the saved configuration keeps its address.
  writeText(settingsFile(home()), R"({"address": ")" + std::string(8 << 20, 'b') + R"("})");
  EXPECT_EQ(sendCommand(socket(), "start"), "");
  launcher->release();
  EXPECT_EQ(launcher->wait(), 0);
  EXPECT_EQ(savedServerAddresses(home()), std::vector<std::string>{withinBound});
}

}  // namespace
}  // namespace quilmare::test
