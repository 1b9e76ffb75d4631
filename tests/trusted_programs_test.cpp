// SPDX-License-Identifier: Apache-2.0
// The programs the launcher runs with its rights, its child and the local
// service's provider, are run only when nobody but root or the launcher's
// user can have put them in place or changed them. Ownership by another user
// is made with chown, which holds for root too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "test_support.h"

namespace quilmare::test {
namespace {

// A state of the program `program`, in the directory `directory` on its way
// up to the launcher's directory; made, it gives the "<path>: <why>" by which
// the launcher refuses it. Another user's file only root can make (a package
// build runs the suite as a user who is not root).
struct UntrustedState {
  const char* name;
  std::function<std::string(const fs::path& program, const fs::path& directory)> make;
  bool anotherUsers = false;
};

bool canMake(const UntrustedState& state) { return !state.anotherUsers || geteuid() == 0; }

void changeOwner(const fs::path& path) { ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path; }

const UntrustedState kStates[] = {
    {"the program writable by others",
     [](const fs::path& program, const fs::path&) {
       fs::permissions(program, fs::perms::others_write, fs::perm_options::add);
       return program.string() + ": writable by others (mode 0757)";
     }},
    {"the program writable by its group",
     [](const fs::path& program, const fs::path&) {
       fs::permissions(program, fs::perms::group_write, fs::perm_options::add);
       return program.string() + ": writable by others (mode 0775)";
     }},
    {"the program owned by another user",
     [](const fs::path& program, const fs::path&) {
       changeOwner(program);
       return program.string() + ": owned by another user (uid 65534)";
     },
     true},
    {"the program a link to a trusted file beside it",
     [](const fs::path& program, const fs::path& directory) {
       fs::rename(program, directory / "real-program");
       fs::create_symlink("real-program", program);
       return program.string() + ": a symbolic link";
     }},
    {"the directory on the way owned by another user",
     [](const fs::path&, const fs::path& directory) {
       changeOwner(directory);
       return directory.string() + ": owned by another user (uid 65534)";
     },
     true},
    {"the directory on the way writable by its group",
     [](const fs::path&, const fs::path& directory) {
       fs::permissions(directory, fs::perms::group_write, fs::perm_options::add);
       return directory.string() + ": writable by others (mode 0775)";
     }},
    // As another user would plant it: the directory is looked at first.
    {"another user's program, writable by all, in a directory writable by all",
     [](const fs::path& program, const fs::path& directory) {
       changeOwner(program);
       fs::permissions(program, fs::perms::all);
       fs::permissions(directory, fs::perms::all);
       return directory.string() + ": writable by others (mode 0777)";
     },
     true},
};

class TrustedPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    installProvider(install);
    fs::create_directories(dataDirectory(home()));
    writeText(settingsFile(home()), R"({"address": "vpn.example.net"})");
  }
  void TearDown() override { killRecordedTunnels(home()); }

  fs::path home() const { return homeDir.path(); }
  fs::path provider() const { return install.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID; }

  TempDir homeDir;
  TempDir work;
  Installation install{work.path() / "bin"};
};

TEST_F(TrustedPrograms, AnUntrustedChildIsNotStartedAndTheLauncherEndsWithStatusOne) {
  for (const UntrustedState& state : kStates) {
    if (!canMake(state)) continue;
    SCOPED_TRACE(state.name);
    const TempDir caseWork;
    const Installation installation(caseWork.path() / "bin");
    const std::string why = state.make(installation.jvm, installation.directory);
    const fs::path report = caseWork.path() / "report";
    const Outcome outcome = runLauncher(installation.launcher, home(), {{"TEST_JVM_REPORT", report.string()}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.standardError, "Quilmare Launcher: failed to start JVM: " + why + "\n");
    EXPECT_FALSE(fs::exists(report)) << "the child ran";
    EXPECT_FALSE(fs::exists(fs::symlink_status(controlSocket(home())))) << "a socket was left behind";
  }
}

TEST_F(TrustedPrograms, AnUntrustedProviderIsNotStartedAndTheStartSaysWhy) {
  for (const UntrustedState& state : kStates) {
    if (!canMake(state)) continue;
    SCOPED_TRACE(state.name);
    const std::string why = state.make(provider(), provider().parent_path());
    const auto run =
        startHeldLauncher(install.launcher, home(), work.path() / "ready", {{"QUILMARE_VPN_SERVICE", "local"}});
    EXPECT_EQ(sendCommand(controlSocket(home()), "start"), "");
    const std::string line = "startVPNTunnel error: " + why + "\n";
    EXPECT_EQ(sendCommand(controlSocket(home()), "status"), "disconnected\n" + line);
    EXPECT_TRUE(tunnelRecords(home()).empty());
    run->release();
    EXPECT_EQ(run->wait(), 0);
    EXPECT_EQ(run->standardError(), "Quilmare Launcher: " + line);

    // Put back as installed, the same launcher road starts it.
    fs::remove_all(install.directory / "PlugIns");
    installProvider(install);
  }
  const auto run = startHeldLauncher(install.launcher, home(), work.path() / "ready");
  EXPECT_EQ(sendCommand(controlSocket(home()), "start"), "");
  EXPECT_EQ(sendCommand(controlSocket(home()), "status"), "connected\n");
  run->release();
  EXPECT_EQ(run->wait(), 0);
}

}  // namespace
}  // namespace quilmare::test
