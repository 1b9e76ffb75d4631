// SPDX-License-Identifier: Apache-2.0
// The launcher as a user sees it: the built binary, installed in a temporary
// directory and run under a temporary home, with a stand-in "Quilmare-jvm".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

extern char** environ;

#include "test_support.h"

namespace quilmare::test {
namespace {

class Launcher : public ::testing::Test {
 protected:
  fs::path home() const { return homeDir.path(); }
  fs::path file(const std::string& name) const { return work.path() / name; }

  // The stand-in's report of how it was started, one "key=value" per line.
  std::vector<std::string> report(const std::string& key) const {
    // A key may occur on several lines, as "env" and "fd" do; the values keep the order of the
    // file. Without a report file the result is empty.
    std::vector<std::string> values;
    std::ifstream in(file("report"));
    for (std::string line; std::getline(in, line);) {
      // Position 0 ties the match to the start of the line, and only the first "key=" is cut off:
      // "env=KEPT=a=b c" gives "KEPT=a=b c".
      if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
  }

  TempDir homeDir;
  TempDir work;
  // Built from work.path(), so it must stay declared after work.
  Installation install{work.path() / "bin"};
};

TEST_F(Launcher, WithoutAJvmLauncherExitsSilentlyAndCreatesNothing) {
  // In turn: nothing at the path, a directory, a dangling link, and a link to a directory.
  const std::function<void(const fs::path&)> layouts[] = {
      [](const fs::path&) {},
      [](const fs::path& jvm) { fs::create_directory(jvm); },
      [](const fs::path& jvm) { fs::create_symlink("nowhere", jvm); },
      [](const fs::path& jvm) { fs::create_directory_symlink("..", jvm); },
  };
  for (const auto& layout : layouts) {
    fs::remove_all(install.jvm);
    layout(install.jvm);
    const Outcome outcome = runLauncher(install.launcher, home());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_EQ(outcome.standardOutput, "");
    // Not even the data directory may appear, so the launcher has to look for the JVM launcher
    // before it creates anything.
    EXPECT_TRUE(fs::is_empty(home()));
  }
}

TEST_F(Launcher, StartsTheJvmLauncherByItsPathWithNoArguments) {
  const Outcome outcome = runLauncher(install.launcher, home(), {{"TEST_JVM_REPORT", file("report")}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(report("argv"), std::vector<std::string>{install.jvm.string()});
}

TEST_F(Launcher, AJvmLauncherThatCannotBeStartedEndsWithStatusOne) {
  fs::permissions(install.jvm, fs::perms::owner_read | fs::perms::owner_write);  // no execute bit, even for root
  const Outcome outcome = runLauncher(install.launcher, home());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.standardError.starts_with("Quilmare Launcher: failed to start JVM: ")) << outcome.standardError;
  EXPECT_NE(outcome.standardError.find("Permission denied"), std::string::npos);
  // One newline in all, and it comes last: the message is a single line.
  EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1);
  EXPECT_TRUE(outcome.standardError.ends_with("\n"));
  // The failure comes after the directory and the socket are set up, so the directory stays while
  // the socket has to go.
  EXPECT_TRUE(fs::is_directory(dataDirectory(home())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(controlSocket(home())))) << "no socket is left behind";
}

TEST_F(Launcher, GivesTheChildItsEnvironmentWithTheSocketAndNothingElseOfItsOwn) {
  // The inherited QUILMARE_SOCKET must be replaced, not kept or doubled. KEPT has an equals sign
  // and a space in its value to show that values pass through whole.
  const std::map<std::string, std::string> settings{
      {"TEST_JVM_REPORT", file("report")}, {"QUILMARE_SOCKET", "/inherited"}, {"KEPT", "a=b c"}};
  LauncherRun run(install.launcher, home(), settings, {"--ignored", "argument"});
  run.release();
  ASSERT_EQ(run.wait(), 0);
  // The launcher's own environment is this process's with the settings and HOME.
  std::vector<std::string> expected;
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : settings) environment[name] = value;
  // These two come after the settings so that they win: "/inherited" gives way to the real socket
  // path.
  environment["HOME"] = home().string();
  environment["QUILMARE_SOCKET"] = controlSocket(home()).string();
  for (const auto& [name, value] : environment) expected.push_back(name + "=" + value);
  std::vector<std::string> env = report("env");
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, expected);
  EXPECT_EQ(report("argc"), std::vector<std::string>{"1"});
  EXPECT_EQ(report("cwd"), std::vector<std::string>{fs::current_path().string()});
  // Descriptors that the launcher opens for itself, such as its listening socket, must not reach
  // the child.
  EXPECT_EQ(report("fd"), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(Launcher, StartedWithoutStandardErrorWritesNothingToAControlClient) {
  // No provider is installed: the start fails and says so on standard error.
  fs::create_directories(dataDirectory(home()));
  writeText(settingsFile(home()), R"({"address": "vpn.example.net"})");
  // With descriptor 2 closed, the next one opened would take that number. If that were a client's
  // connection, error messages would go to the client; the report below therefore expects
  // /dev/null there.
  LauncherRun run(install.launcher, home(),
                  {{"TEST_JVM_HOLD", "1"}, {"TEST_JVM_READY", file("ready")}, {"TEST_JVM_REPORT", file("report")}},
                  {}, LauncherRun::StandardError::closed);
  ASSERT_TRUE(eventually([&] { return fs::exists(file("ready")); }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sendCommand(controlSocket(home()), "start"), "");
  // A saved configuration shows that a start has reached the service, so the next command is sent
  // after real work was done.
  EXPECT_TRUE(eventually([&] { return savedConfigurations(home()) == 1; }));
  EXPECT_EQ(sendCommand(controlSocket(home()), "start"), "");
  EXPECT_EQ(report("stderr"), std::vector<std::string>{"/dev/null"});
  run.release();
  EXPECT_EQ(run.wait(), 0);
}

TEST_F(Launcher, MakesTheDirectoriesItCreatesPrivateAndLeavesOthersAlone) {
  // The launcher inherits the mask. With 0 the modes are those it asks for itself; under a mask of
  // 077 even a request for 0777 would look like 0700.
  const mode_t savedMask = umask(0);
  const struct {
    fs::path existing;  // made beforehand with mode 0755
    std::vector<std::pair<fs::path, unsigned>> modes;
  } cases[] = {
      {{}, {{"Library", 0700}, {"Library/Application Support", 0700}, {"Library/Application Support/Quilmare", 0700}}},
      {"Library", {{"Library", 0755}, {"Library/Application Support", 0700}, {"Library/Application Support/Quilmare", 0700}}},
  };
  for (const auto& c : cases) {
    // A new home for each case, since directories left by the last one would count as existing.
    const TempDir caseHome;
    // Under the zero mask the directory starts as 0777, so 0755 is set explicitly.
    if (!c.existing.empty()) fs::create_directory(caseHome.path() / c.existing), fs::permissions(caseHome.path() / c.existing, static_cast<fs::perms>(0755));
    const Outcome outcome = runLauncher(install.launcher, caseHome.path());
    EXPECT_EQ(outcome.status, 0);
    for (const auto& [relative, mode] : c.modes) {
      struct stat st {};
      ASSERT_EQ(stat((caseHome.path() / relative).c_str(), &st), 0) << relative;
      EXPECT_EQ(st.st_mode & 07777, mode) << relative;
    }
  }
  umask(savedMask);
}

TEST_F(Launcher, PassesOnTheChildsStatusAndRemovesTheSocket) {
  // A child ended by a signal gives 128 plus the signal's number, as in a shell: 128 + 15 = 143,
  // 128 + 9 = 137, 128 + 11 = 139.
  const struct {
    const char* variable;
    const char* value;
    int expected;
  } cases[] = {
      {"TEST_JVM_EXIT", "0", 0},     {"TEST_JVM_EXIT", "3", 3},      {"TEST_JVM_EXIT", "255", 255},
      {"TEST_JVM_RAISE", "15", 143}, {"TEST_JVM_RAISE", "9", 137},  {"TEST_JVM_RAISE", "11", 139},
  };
  for (const auto& c : cases) {
    const Outcome outcome = runLauncher(install.launcher, home(), {{c.variable, c.value}});
    EXPECT_EQ(outcome.status, c.expected) << c.variable << "=" << c.value;
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(controlSocket(home()))));
    EXPECT_TRUE(fs::is_directory(dataDirectory(home())));
  }
}

TEST_F(Launcher, ReplacesAStaleFileWithAPrivateListeningSocket) {
  fs::create_directories(dataDirectory(home()));
  // bind refuses a path that exists, whatever its kind, so the launcher must remove this file
  // first.
  writeText(controlSocket(home()), "left by a run that was killed");
  LauncherRun run(install.launcher, home(), {{"TEST_JVM_HOLD", "1"}, {"TEST_JVM_READY", file("ready")}});
  ASSERT_TRUE(eventually([&] { return fs::exists(file("ready")); }));
  struct stat st {};
  // lstat looks at the entry itself, so a link to a socket would not pass.
  ASSERT_EQ(lstat(controlSocket(home()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(sendCommand(controlSocket(home()), "nothing to do"), "");
  run.release();
  EXPECT_EQ(run.wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(controlSocket(home()))));
}

TEST_F(Launcher, ADataDirectoryThatCannotBeCreatedFailsTheBind) {
  writeText(home() / "Library", "a file where a directory should be");
  const Outcome outcome = runLauncher(install.launcher, home(), {{"TEST_JVM_REPORT", file("report")}});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.standardError, "Quilmare Launcher: bind failed\n");
  EXPECT_FALSE(fs::exists(file("report")));  // no child was started
}

TEST_F(Launcher, BindsAPathLongerThanASocketAddressAtExactlyThatPath) {
  // The two names and their slashes add 102 characters to the home. They are two because a single
  // file name has its own length limit.
  const fs::path longHome = home() / std::string(60, 'h') / std::string(40, 'o');
  fs::create_directories(longHome);
  ASSERT_GT(controlSocket(longHome).string().size(), 108u);
  // The stand-in connects to QUILMARE_SOCKET as any client does; it exits
  // with 90 when it cannot connect and 91 when it is answered.
  const Outcome outcome = runLauncher(install.launcher, longHome,
                                      {{"TEST_JVM_SEND", "hello,again"}, {"TEST_JVM_REPORT", file("report")}});
  EXPECT_EQ(outcome.status, 0);
  const std::vector<std::string> env = report("env");
  const auto socketEntry = std::find_if(env.begin(), env.end(), [](const std::string& entry) {
    return entry.starts_with("QUILMARE_SOCKET=");
  });
  ASSERT_NE(socketEntry, env.end());
  // The child gets another, shorter path to the same socket. Fewer than 108 characters leave room
  // in sun_path for the ending zero.
  EXPECT_LT(socketEntry->size() - std::strlen("QUILMARE_SOCKET="), 108u) << *socketEntry;
  EXPECT_EQ(outcome.standardError, "");
  // Nothing is left behind: no socket at P, none at a path cut short.
  const std::vector<fs::path> left(fs::recursive_directory_iterator(longHome), {});
  // Each directory holds just one entry, so the walk has only one possible order, from parent to
  // child.
  EXPECT_EQ(left, (std::vector<fs::path>{longHome / "Library", longHome / "Library/Application Support",
                                         dataDirectory(longHome)}));
}

TEST_F(Launcher, ASecondLauncherUnderTheSameHomeIsRefusedAndTouchesNothing) {
  LauncherRun first(install.launcher, home(), {{"TEST_JVM_HOLD", "1"}, {"TEST_JVM_READY", file("first")}});
  ASSERT_TRUE(eventually([&] { return fs::exists(file("first")); }));
  struct stat before {};
  // The inode number is kept to show later that the socket was not removed and bound anew.
  ASSERT_EQ(lstat(controlSocket(home()).c_str(), &before), 0);

  const Outcome second = runLauncher(install.launcher, home(), {{"TEST_JVM_REPORT", file("report")}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.standardError,
            "Quilmare Launcher: another launcher is serving " + controlSocket(home()).string() + "\n");
  EXPECT_FALSE(fs::exists(file("report"))) << "the second launcher started a child";
  struct stat after {};
  ASSERT_EQ(lstat(controlSocket(home()).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(sendCommand(controlSocket(home()), "still served by the first"), "");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dataDirectory(home())), {}),
            std::vector<fs::path>{controlSocket(home())}) << "no lock file or anything else is left";

  first.release();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(controlSocket(home()))));
  // The lock went with the first launcher.
  EXPECT_EQ(runLauncher(install.launcher, home()).status, 0);
}

TEST_F(Launcher, PassesSignalsOnAndShutsDownWhenTheChildEnds) {
  LauncherRun run(install.launcher, home(),
                  {{"TEST_JVM_HOLD", "1"}, {"TEST_JVM_SIGNALS", file("signals")}, {"TEST_JVM_READY", file("ready")}});
  ASSERT_TRUE(eventually([&] { return fs::exists(file("ready")); }));
  std::string expected;
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) {
    kill(run.pid(), signal);
    expected += std::to_string(signal) + "\n";
    // Each signal must be recorded before the next is sent, as signals pending together need not
    // arrive in the order sent. The file grows from "1\n" to "1\n2\n" and so on.
    ASSERT_TRUE(eventually([&] { return readText(file("signals")) == expected; })) << readText(file("signals"));
  }
  EXPECT_EQ(sendCommand(controlSocket(home()), "still serving"), "");
  kill(run.pid(), SIGTERM);  // the stand-in exits with 7 on it
  // The status is the child's own 7, not the 143 of a process killed by SIGTERM.
  EXPECT_EQ(run.wait(), 7);
  EXPECT_EQ(readText(file("signals")), expected + "15\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(controlSocket(home()))));
}

TEST_F(Launcher, AtExitLeavesWhatReplacedItsSocketInPlace) {
  // Another socket, listened on, as a launcher under another lock would bind
  // it; or a file of any other kind.
  const std::function<int(const fs::path&)> replacements[] = {
      [](const fs::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        EXPECT_EQ(listen(fd, 1), 0);
        // The descriptor stays open so that the replacement is still listening while the launcher
        // exits.
        return fd;
      },
      [](const fs::path& path) {
        writeText(path, "not the launcher's");
        return -1;
      },
  };
  for (const auto& replace : replacements) {
    // The ready file of the round before would end the wait below too early.
    fs::remove(file("ready"));
    LauncherRun run(install.launcher, home(), {{"TEST_JVM_HOLD", "1"}, {"TEST_JVM_READY", file("ready")}});
    ASSERT_TRUE(eventually([&] { return fs::exists(file("ready")); }));
    fs::remove(controlSocket(home()));
    const int held = replace(controlSocket(home()));
    struct stat before {};
    ASSERT_EQ(lstat(controlSocket(home()).c_str(), &before), 0);
    run.release();
    EXPECT_EQ(run.wait(), 0);
    struct stat after {};
    // The first replacement is a socket at the same path, so the launcher can't go by path and
    // file type alone when it cleans up.
    EXPECT_EQ(lstat(controlSocket(home()).c_str(), &after), 0) << "the replacement was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Only the socket replacement has a descriptor to close; the plain file gave -1.
    if (held >= 0) close(held);
    fs::remove(controlSocket(home()));
  }
}

}  // namespace
}  // namespace quilmare::test
