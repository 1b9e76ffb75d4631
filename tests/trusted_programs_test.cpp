// SPDX-License-Identifier: Apache-2.0
// The programs the launcher runs with its rights, its child and the local
// service's provider, are run only when nobody but root or the launcher's
// user can have put them in place or changed them; a program found as a
// symbolic link is judged by what it leads to, and run by the path it was
// found by. Ownership by another user is made with chown, which holds for
// root too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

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

// A program found as a symbolic link, made to lead to a script in
// `elsewhere` (a directory of its own, outside the installation) that
// reports its $0, its argument count and its descriptors to a file, and then
// runs the real program beside the found path, found with `dirname "$0"`.
// Made, it gives the "<path>: <why>" by which the launcher refuses it, or
// nothing when it runs.
struct LinkState {
  const char* name;
  std::function<std::optional<std::string>(const fs::path& found, const fs::path& script, const fs::path& elsewhere)>
      make;
  bool anotherUsers = false;
};

bool canMake(const LinkState& state) { return !state.anotherUsers || geteuid() == 0; }

const LinkState kLinks[] = {
    {"a link to a trusted file",
     [](const fs::path& found, const fs::path& script, const fs::path&) -> std::optional<std::string> {
       fs::create_symlink(script, found);
       return std::nullopt;
     }},
    {"a chain of links, absolute and relative",
     [](const fs::path& found, const fs::path& script, const fs::path& elsewhere) -> std::optional<std::string> {
       fs::create_symlink(elsewhere / "first", found);
       fs::create_symlink("second", elsewhere / "first");
       fs::create_symlink(script, elsewhere / "second");
       return std::nullopt;
     }},
    {"a relative link",
     [](const fs::path& found, const fs::path& script, const fs::path&) -> std::optional<std::string> {
       fs::create_symlink(fs::relative(script, found.parent_path()), found);
       return std::nullopt;
     }},
    {"a link into a sticky directory that others may write",
     [](const fs::path& found, const fs::path& script, const fs::path& elsewhere) -> std::optional<std::string> {
       fs::permissions(elsewhere, fs::perms::all | fs::perms::sticky_bit);
       fs::create_symlink(script, found);
       return std::nullopt;
     }},
    {"a link to another user's file",
     [](const fs::path& found, const fs::path& script, const fs::path&) -> std::optional<std::string> {
       fs::create_symlink(script, found);
       changeOwner(script);
       return script.string() + ": owned by another user (uid 65534)";
     },
     true},
    {"a link to a file that others may write",
     [](const fs::path& found, const fs::path& script, const fs::path&) -> std::optional<std::string> {
       fs::create_symlink(script, found);
       fs::permissions(script, fs::perms::others_write, fs::perm_options::add);
       return script.string() + ": writable by others (mode 0757)";
     }},
    {"a link into a directory that others may write",
     [](const fs::path& found, const fs::path& script, const fs::path& elsewhere) -> std::optional<std::string> {
       fs::permissions(elsewhere, fs::perms::all);
       fs::create_symlink(script, found);
       return elsewhere.string() + ": writable by others (mode 0777)";
     }},
    // Where others could replace the second link after the check.
    {"a chain whose second link lies in a directory that others may write",
     [](const fs::path& found, const fs::path& script, const fs::path& elsewhere) -> std::optional<std::string> {
       const fs::path open = elsewhere.parent_path() / "open";
       fs::create_directory(open);
       fs::permissions(open, fs::perms::all);
       fs::create_symlink(open / "second", found);
       fs::create_symlink(script, open / "second");
       return open.string() + ": writable by others (mode 0777)";
     }},
};

// Writes the reporting script of a LinkState to `script`; `real` is the name
// of the program it runs beside the found path.
void writeReportingScript(const fs::path& script, const fs::path& report, const std::string& real) {
  writeText(script, "#!/bin/sh\n"
                    "printf '%s\\n' \"$0\" \"$#\" > '" + report.string() + "'\n"
                    "ls /proc/self/fd >> '" + report.string() + "'\n"
                    "exec \"$(dirname \"$0\")/" + real + "\"\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// What the script reports when the program found at `found` ran by that
// path, without arguments, with its standard streams alone (the listing's
// own descriptor is the fourth).
std::string ranByItsPath(const fs::path& found) { return found.string() + "\n0\n0\n1\n2\n3\n"; }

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

TEST_F(TrustedPrograms, AChildFoundAsALinkIsJudgedByWhatItLeadsToAndRunByTheFoundPath) {
  for (const LinkState& state : kLinks) {
    if (!canMake(state)) continue;
    SCOPED_TRACE(state.name);
    const TempDir caseWork;
    const Installation installation(caseWork.path() / "bin", false);
    const fs::path elsewhere = caseWork.path() / "elsewhere";
    makeInstallationDirectory(elsewhere);
    fs::copy_file(QUILMARE_TEST_JVM_BINARY, installation.directory / "test-jvm");
    const fs::path report = caseWork.path() / "report";
    writeReportingScript(elsewhere / "start", report, "test-jvm");
    const std::optional<std::string> why = state.make(installation.jvm, elsewhere / "start", elsewhere);
    const Outcome outcome = runLauncher(installation.launcher, home(), {});
    if (why) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.standardError, "Quilmare Launcher: failed to start JVM: " + *why + "\n");
      EXPECT_FALSE(fs::exists(report)) << "the child ran";
    } else {
      EXPECT_EQ(outcome.status, 0) << outcome.standardError;
      EXPECT_EQ(outcome.standardError, "");
      EXPECT_EQ(readText(report), ranByItsPath(installation.jvm));
    }
  }
}

TEST_F(TrustedPrograms, AProviderFoundAsALinkIsJudgedByWhatItLeadsToAndRunByTheFoundPath) {
  const fs::path plugIns = provider().parent_path();
  fs::rename(provider(), plugIns / "real-provider");
  for (const LinkState& state : kLinks) {
    if (!canMake(state)) continue;
    SCOPED_TRACE(state.name);
    const TempDir caseWork;
    const fs::path elsewhere = caseWork.path() / "elsewhere";
    makeInstallationDirectory(elsewhere);
    const fs::path report = caseWork.path() / "report";
    writeReportingScript(elsewhere / "provider", report, "real-provider");
    fs::remove(provider());
    const std::optional<std::string> why = state.make(provider(), elsewhere / "provider", elsewhere);
    const auto run =
        startHeldLauncher(install.launcher, home(), caseWork.path() / "ready", {{"QUILMARE_VPN_SERVICE", "local"}});
    EXPECT_EQ(sendCommand(controlSocket(home()), "start"), "");
    if (why) {
      const std::string line = "startVPNTunnel error: " + *why + "\n";
      EXPECT_EQ(sendCommand(controlSocket(home()), "status"), "disconnected\n" + line);
      EXPECT_FALSE(fs::exists(report)) << "the provider ran";
      run->release();
      EXPECT_EQ(run->wait(), 0);
      EXPECT_EQ(run->standardError(), "Quilmare Launcher: " + line);
    } else {
      EXPECT_EQ(sendCommand(controlSocket(home()), "status"), "connected\n");
      // Connected once it runs; the script may still be reporting.
      EXPECT_TRUE(eventually([&] { return readText(report) == ranByItsPath(provider()); })) << readText(report);
      run->release();
      EXPECT_EQ(run->wait(), 0);
      EXPECT_EQ(run->standardError(), "");
    }
    killRecordedTunnels(home());
  }
}

}  // namespace
}  // namespace quilmare::test
