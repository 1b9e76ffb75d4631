// SPDX-License-Identifier: Apache-2.0
// The signal state that the launcher, its child and its providers start
// with, whatever the launcher's own parent left it: the launcher is started
// through with_signal_state, as a parent that ignored and blocked signals.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "test_support.h"

namespace quilmare::test {
namespace {

// A parent's state: every signal it may leave ignored, glibc's own 32 and
// 33 among them, and some of them blocked.
constexpr char kIgnored[] = "1,2,10,13,15,17,32,33,34,64";
constexpr char kBlocked[] = "2,10,12,14,15,17,32,33,40,64";

// One "Sig...:" line of /proc/<pid>/status, as hexadecimal digits.
std::string statusField(const fs::path& status, const std::string& key) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":\t", 0) == 0) return line.substr(key.size() + 2);
  }
  return {};
}

bool hasSignal(const std::string& mask, int signal) {
  return (std::stoull(mask, nullptr, 16) >> (signal - 1) & 1) != 0;
}

class SignalState : public ::testing::Test {
 protected:
  fs::path home() const { return homeDir.path(); }
  fs::path file(const std::string& name) const { return work.path() / name; }

  // The launcher of the installation as `ignored` and `blocked` leave it,
  // with `settings` in its environment.
  std::unique_ptr<LauncherRun> launch(const char* ignored, const char* blocked,
                                      const std::map<std::string, std::string>& settings) {
    return std::make_unique<LauncherRun>(QUILMARE_WITH_SIGNAL_STATE_BINARY, home(), settings,
                                         std::vector<std::string>{ignored, blocked, install.launcher.string()});
  }

  // The launcher's status once it has ended, bounded: -1 when it has not
  // removed its socket in time, as one that never saw its child end would
  // never exit.
  int finish(LauncherRun& run) {
    if (!eventually([&] { return !fs::exists(fs::symlink_status(controlSocket(home()))); })) return -1;
    return run.wait();
  }

  TempDir homeDir;
  TempDir work;
  Installation install{work.path() / "bin"};
};

TEST_F(SignalState, TheChildAndTheProviderGetEverySignalAtItsDefaultAndAnEmptyMask) {
  // The provider shows its own state in its log: a program run straight from
  // the interpreter line, as a shell would clear the mask itself.
  makeInstallationDirectory(install.directory / "PlugIns");
  const fs::path provider = install.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID;
  writeText(provider, "#!/usr/bin/env -S grep -h -E ^Sig(Blk|Ign): /proc/self/status\n");
  fs::permissions(provider, fs::perms::owner_all);
  fs::create_directories(dataDirectory(home()));
  writeText(settingsFile(home()), R"({"address": "vpn.example.net"})");
  const auto run = launch(kIgnored, kBlocked,
                          {{"QUILMARE_VPN_SERVICE", "local"}, {"TEST_JVM_REPORT", file("report").string()},
                           {"TEST_JVM_HOLD", "1"}, {"TEST_JVM_READY", file("ready").string()}});
  ASSERT_TRUE(eventually([&] { return fs::exists(file("ready")); }));
  // The launcher itself holds 32 ignored as its parent left it (glibc
  // takes 33 for its own at start), and what it does not use blocked.
  const fs::path launcherStatus = "/proc/" + std::to_string(run->pid()) + "/status";
  EXPECT_TRUE(hasSignal(statusField(launcherStatus, "SigIgn"), 32));
  EXPECT_TRUE(hasSignal(statusField(launcherStatus, "SigBlk"), 40));
  ASSERT_EQ(sendCommand(controlSocket(home()), "start"), "");
  // Its record goes as soon as it has ended by itself: its log stays.
  const auto logs = [&] {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(vpnStore(home()) / "tunnels", ignored)) {
      if (entry.path().extension() == ".log") found.push_back(entry.path());
    }
    return found;
  };
  ASSERT_TRUE(eventually([&] { return logs().size() == 1; }));
  const fs::path log = logs().front();
  ASSERT_TRUE(eventually([&] { return readText(log).find("SigIgn") != std::string::npos; }));
  run->release();
  ASSERT_EQ(finish(*run), 0) << run->standardError();

  const struct {
    const char* process;
    std::function<std::string()> signalState;
  } cases[] = {
      {"child",
       [&] {
         std::ifstream report(file("report"));
         std::string state;
         for (std::string line; std::getline(report, line);) {
           if (line.rfind("sigblk=", 0) == 0) state += "SigBlk:\t" + line.substr(7) + "\n";
           if (line.rfind("sigign=", 0) == 0) state += "SigIgn:\t" + line.substr(7) + "\n";
         }
         return state;
       }},
      {"provider", [&] { return readText(log); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.signalState(), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << c.process;
  }
}

TEST_F(SignalState, TheLauncherIgnoresSigpipeAndTakesSigchldAtItsDefault) {
  // SIGPIPE at its default in the parent, SIGCHLD ignored.
  const auto run = launch("17", "-", {{"TEST_JVM_HOLD", "1"}, {"TEST_JVM_READY", file("ready").string()}});
  ASSERT_TRUE(eventually([&] { return fs::exists(file("ready")); }));
  const std::string ignored = statusField("/proc/" + std::to_string(run->pid()) + "/status", "SigIgn");
  EXPECT_TRUE(hasSignal(ignored, SIGPIPE)) << ignored;
  EXPECT_FALSE(hasSignal(ignored, SIGCHLD)) << ignored;
  run->release();
  EXPECT_EQ(finish(*run), 0);
}

TEST_F(SignalState, StartedWithSigchldIgnoredItExitsWithTheChildsStatusAndRemovesItsSocket) {
  // Ignored, SIGCHLD would have the kernel reap the child unseen by the
  // launcher. The child's start is awaited: only then is the socket there.
  const struct {
    const char* variable;
    const char* value;
    int expected;
  } cases[] = {{"TEST_JVM_EXIT", "0", 0}, {"TEST_JVM_EXIT", "3", 3}, {"TEST_JVM_RAISE", "15", 143}};
  for (const auto& c : cases) {
    fs::remove(file("ready"));
    const auto run = launch("17", "17", {{c.variable, c.value}, {"TEST_JVM_READY", file("ready").string()}});
    ASSERT_TRUE(eventually([&] { return fs::exists(file("ready")); })) << c.variable << "=" << c.value;
    EXPECT_EQ(finish(*run), c.expected) << c.variable << "=" << c.value;
    EXPECT_EQ(run->standardError(), "");
  }
}

}  // namespace
}  // namespace quilmare::test
