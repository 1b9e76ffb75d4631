// SPDX-License-Identifier: Apache-2.0
// The NetworkManager road seen from outside: the built launcher in a temporary
// installation and a NetworkManager stand-in on a private system bus. Only
// the automatic choice needs NetworkManager's plugin directories to be the
// test's own: there they are, in a mount namespace of the launcher's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "mock_network_manager.h"
#include "test_support.h"

namespace quilmare::test {
namespace {

constexpr const char* kPluginDirectory = "/usr/lib/NetworkManager/VPN";

// A script that runs the launcher with `plugins` in place of NetworkManager's
// plugin directories (and /etc/NetworkManager/VPN empty when it exists).
fs::path namespacedLauncher(const Installation& installation, const fs::path& plugins, const fs::path& empty) {
  const fs::path script = installation.directory.parent_path() / "in-namespace";
  writeText(script,
            "#!/bin/sh\n"
            "exec unshare --mount sh -ec '\n"
            "  if [ ! -d " + std::string(kPluginDirectory) + " ]; then\n"
            "    mount -t tmpfs quilmare-test /usr/lib/NetworkManager; mkdir " + kPluginDirectory + "\n"
            "  fi\n"
            "  mount --bind \"$0\" " + kPluginDirectory + "\n"
            "  if [ -d /etc/NetworkManager/VPN ]; then mount --bind \"$1\" /etc/NetworkManager/VPN; fi\n"
            "  exec \"$2\"' '" + plugins.string() + "' '" + empty.string() + "' '" + installation.launcher.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

void registerPlugin(const fs::path& plugins, const std::string& service) {
  writeText(plugins / "quilmare.name",
            "[VPN Connection]\nname=quilmare\nservice=" + service + "\nprogram=/nonexistent/plugin\n");
}

void writeSettings(const fs::path& home) {
  fs::create_directories(dataDirectory(home));
  writeText(settingsFile(home),
            R"({"address":"vpn.example","port":443,"uuid":"c0ffee00-0000-4000-8000-00000000abcd",)"
            R"("publicKey":"public-key-value","shortId":"","sni":"example.org","flow":"","security":"reality",)"
            R"("allowInsecure":false})");
}

std::string maps(pid_t pid) { return readText("/proc/" + std::to_string(pid) + "/maps"); }

bool mapsDBus(pid_t pid) {
  const std::string mapped = maps(pid);
  return mapped.find("libsystemd") != std::string::npos || mapped.find("quilmare-network-manager") != std::string::npos;
}

struct Fixture {
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path plugins = root.path() / "plugins";
  fs::path empty = root.path() / "empty";
  Installation installation{root.path() / "install"};
  fs::path ready = root.path() / "ready";
  Fixture() {
    fs::create_directories(home);
    fs::create_directories(plugins);
    fs::create_directories(empty);
    installProvider(installation);
    writeSettings(home);
  }
  ~Fixture() { killRecordedTunnels(home); }

  // The launcher with the service `setting` on `bus`, once it serves; with
  // the test's plugin directories when `namespaced`.
  std::unique_ptr<LauncherRun> start(const PrivateBus& bus, const std::string& setting,
                                     std::map<std::string, std::string> environment = {}, bool namespaced = false) {
    environment.insert({{"QUILMARE_VPN_SERVICE", setting}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    return startHeldLauncher(namespaced ? namespacedLauncher(installation, plugins, empty) : installation.launcher,
                             home, ready, environment);
  }
};

// What only the launcher's own process shows: the D-Bus libraries are mapped
// only once a command has come and a plugin is registered. Which service the
// choice takes in every case is told by vpn_service_choice_test.cpp.
TEST(VpnServiceChoice, TheLauncherMapsDBusOnlyForACommandWithItsPluginRegistered) {
  struct Case {
    const char* name;
    const char* registeredService;  // null: no registration
    bool expectNetworkManager;
  };
  const Case cases[] = {
      {"no plugin registered", nullptr, false},
      {"a plugin of another service", "org.example.other", false},
      {"its plugin registered", QUILMARE_TUNNEL_BUNDLE_ID, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    PrivateBus bus;
    MockNetworkManager mock(bus);
    if (c.registeredService) registerPlugin(fixture.plugins, c.registeredService);
    auto run = fixture.start(bus, "", {}, true);
    EXPECT_FALSE(mapsDBus(run->pid())) << "before the first command";
    EXPECT_EQ(sendCommand(controlSocket(fixture.home), "start"), "");
    if (c.expectNetworkManager) {
      EXPECT_TRUE(eventually([&] { return mock.profiles().size() == 1; }));
      EXPECT_EQ(savedConfigurations(fixture.home), 0);
    } else {
      EXPECT_TRUE(eventually([&] { return savedConfigurations(fixture.home) == 1; }));
      EXPECT_TRUE(mock.profiles().empty());
    }
    EXPECT_EQ(mapsDBus(run->pid()), c.expectNetworkManager);
    run->release();
    EXPECT_EQ(run->wait(), 0) << run->standardError();
  }
}

TEST(NetworkManagerRoad, EachRefusalIsReportedAsItsStepsLineAndTheLauncherGoesOn) {
  struct Case {
    const char* failing;
    const char* line;
  };
  const Case cases[] = {
      {"AddConnection2", "Quilmare Launcher: saveToPreferences error: AddConnection2: "},
      {"GetSettings", "Quilmare Launcher: loadFromPreferences error: GetSettings: "},
      {"ActivateConnection", "Quilmare Launcher: startVPNTunnel error: ActivateConnection: "
                             "org.freedesktop.NetworkManager.ConnectionNotAvailable: The VPN service was not installed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    Fixture fixture;
    PrivateBus bus;
    MockNetworkManager mock(bus, std::string(R"({"fail": {")") + c.failing +
                                     R"(": ["org.freedesktop.NetworkManager.ConnectionNotAvailable",)"
                                     R"( "The VPN service was not installed."]}})");
    auto run = fixture.start(bus, "networkmanager");
    EXPECT_EQ(sendCommand(controlSocket(fixture.home), "start"), "");
    EXPECT_TRUE(eventually([&] { return run->standardError().find(c.line) != std::string::npos; }))
        << run->standardError();
    EXPECT_EQ(sendCommand(controlSocket(fixture.home), "stop"), "");
    run->release();
    EXPECT_EQ(run->wait(), 0);
    EXPECT_EQ(run->standardError().find("public-key-value"), std::string::npos);
  }
}

TEST(NetworkManagerRoad, ADaemonThatNeverAnswersGivesTheListingErrorAndTheLauncherStaysResponsive) {
  Fixture fixture;
  PrivateBus bus;
  MockNetworkManager mock(bus);
  mock.freeze();
  auto run = fixture.start(bus, "networkmanager");
  EXPECT_EQ(sendCommand(controlSocket(fixture.home), "start"), "");
  // Commands are still taken while the daemon keeps the first one waiting.
  EXPECT_EQ(sendCommand(controlSocket(fixture.home), "stop"), "");
  EXPECT_TRUE(eventually(
      [&] { return run->standardError().find("Quilmare Launcher: loadAllFromPreferences error: ") == 0; },
      std::chrono::seconds(60)))
      << run->standardError();
  run->release();
  EXPECT_EQ(run->wait(), 0);
}

// A daemon's message is text from outside: however long, every line that
// carries it is cut at 4096 bytes with a mark that says so, and every answer
// arrives whole, to "status" and to a follower alike.
TEST(NetworkManagerRoad, ARefusalOf300KilobytesIsCutInEveryLineAndEveryAnswerIsWhole) {
  const std::size_t length = 300 * 1024;
  Fixture fixture;
  PrivateBus bus;
  MockNetworkManager mock(bus, R"({"fail": {"ListConnections": ["org.freedesktop.NetworkManager.Failed", ["m", )" +
                                   std::to_string(length) + "]]}}");
  auto run = fixture.start(bus, "networkmanager");
  const auto cut = [&](const std::string& head) {
    const std::string told = head + "ListConnections: org.freedesktop.NetworkManager.Failed: ";
    const std::size_t kept = 4096 - told.size();
    return told + std::string(kept, 'm') + " [cut: " + std::to_string(length - kept) + " more bytes]\n";
  };
  const std::string status = "unknown\n" + cut("status error: ");
  Watch watch(controlSocket(fixture.home));
  EXPECT_EQ(watch.next(), status);
  EXPECT_EQ(sendCommand(controlSocket(fixture.home), "start"), "");
  for (int again = 0; again < 3; ++again) EXPECT_EQ(sendCommand(controlSocket(fixture.home), "status"), status);
  run->release();
  EXPECT_EQ(watch.untilEnd(), std::vector<std::string>{});
  EXPECT_EQ(run->wait(), 0);
  EXPECT_EQ(run->standardError(), cut("Quilmare Launcher: loadAllFromPreferences error: "));
}

// A start that cannot tell whether the user's profile is saved adds none: a
// second profile would hold another copy of the credentials, and a listing
// that timed out may still be carried out.
TEST(NetworkManagerRoad, AFailedOrStalledListingEndsTheStartWithItsLineAndAddsNoProfile) {
  struct Case {
    const char* name;
    const char* parameters;
    bool stalled;
    const char* line;
  };
  const Case cases[] = {
      {"refused",
       R"({"fail": {"ListConnections": ["org.freedesktop.NetworkManager.Failed", "not now"]}})", false,
       "Quilmare Launcher: loadAllFromPreferences error: ListConnections: org.freedesktop.NetworkManager.Failed: "
       "not now\n"},
      {"stalled", "{}", true, "Quilmare Launcher: loadAllFromPreferences error: ListConnections: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    PrivateBus bus;
    MockNetworkManager mock(bus, c.parameters);
    auto run = fixture.start(bus, "networkmanager");
    if (c.stalled) mock.freeze();
    EXPECT_EQ(sendCommand(controlSocket(fixture.home), "start"), "");
    // Bounded by the call timeout; the wait here only keeps a fault from hanging the suite.
    EXPECT_TRUE(eventually([&] { return !run->standardError().empty(); }, std::chrono::seconds(60)));
    if (c.stalled) mock.thaw();
    run->release();
    EXPECT_EQ(run->wait(), 0);
    const std::string errors = run->standardError();
    EXPECT_EQ(errors.compare(0, std::strlen(c.line), c.line), 0) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(mock.calls("/org/freedesktop/NetworkManager/Settings", "AddConnection2").empty());
  }
}

// The module runs with the launcher's rights: one that another user could have
// put or changed, or that would kill the launcher when mapped, is never loaded.
TEST(NetworkManagerRoad, AModuleNotOnlyTheOwnersOrCutShortIsRefusedWithItsLineAndTheLauncherServesOn) {
  const std::string moduleName = fs::path(QUILMARE_NETWORK_MANAGER_MODULE).filename();
  struct Case {
    const char* name;
    std::function<void(const fs::path& install, const fs::path& module)> make;
    // The line's end, after "<install>/".
    std::string why;
    // Another user's file only root can make.
    bool anotherUsers = false;
  };
  const Case cases[] = {
      {"modules/ writable by others", [](const fs::path& install, const fs::path&) {
         fs::permissions(install / "modules", fs::perms::all);
       }, "modules: writable by others (mode 0777)"},
      {"modules/ writable by its group", [](const fs::path& install, const fs::path&) {
         fs::permissions(install / "modules", fs::perms::group_write, fs::perm_options::add);
       }, "modules: writable by others (mode 0775)"},
      {"the module writable by others", [](const fs::path&, const fs::path& module) {
         fs::permissions(module, fs::perms::others_write, fs::perm_options::add);
       }, "modules/" + moduleName + ": writable by others (mode 0646)"},
      {"the module owned by another user", [](const fs::path&, const fs::path& module) {
         ASSERT_EQ(lchown(module.c_str(), 65534, 65534), 0);
       }, "modules/" + moduleName + ": owned by another user (uid 65534)", true},
      // Judged by what it leads to: here, into a directory others may write.
      {"the module a link into a directory others may write", [](const fs::path& install, const fs::path& module) {
         fs::create_directory(install / "open");
         fs::permissions(install / "open", fs::perms::all);
         fs::rename(module, install / "open/real.so");
         fs::create_symlink(install / "open/real.so", module);
       }, "open: writable by others (mode 0777)"},
      {"the module cut short", [](const fs::path&, const fs::path& module) {
         fs::resize_file(module, 5000);
       }, "modules/" + moduleName + ": cut short ("},
      {"not an ELF file", [](const fs::path&, const fs::path& module) { writeText(module, "#!/bin/sh\n"); },
       "modules/" + moduleName + ": not an ELF file"},
  };
  for (const Case& c : cases) {
    if (c.anotherUsers && geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    Fixture fixture;
    const fs::path install = fixture.installation.directory;
    const fs::path module = install / "modules" / moduleName;
    fs::permissions(module, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    fs::permissions(install, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    c.make(install, module);
    PrivateBus bus;
    MockNetworkManager mock(bus);
    auto run = fixture.start(bus, "networkmanager");
    const std::string why = install.string() + "/" + c.why;
    const std::string line = "Quilmare Launcher: loadAllFromPreferences error: " + why;
    // Each start and each stop says why; so does a status.
    for (const char* command : {"start", "stop", "start"}) {
      EXPECT_EQ(sendCommand(controlSocket(fixture.home), command), "") << command;
      const std::string status = sendCommand(controlSocket(fixture.home), "status");
      const std::string unknown = "unknown\nstatus error: " + why;
      EXPECT_EQ(status.compare(0, unknown.size(), unknown), 0) << status;
      EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 2) << status;
    }
    EXPECT_TRUE(eventually([&] {
      const std::string errors = run->standardError();
      return std::count(errors.begin(), errors.end(), '\n') == 3;
    })) << run->standardError();
    const std::string errors = run->standardError();
    for (std::size_t at = 0; at < errors.size(); at = errors.find('\n', at) + 1) {
      EXPECT_EQ(errors.compare(at, line.size(), line), 0) << errors;
    }
    EXPECT_FALSE(mapsDBus(run->pid()));
    EXPECT_TRUE(mock.profiles().empty());
    run->release();
    EXPECT_EQ(run->wait(), 0);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;

    // The local road is the same as ever beside it.
    auto local = fixture.start(bus, "local");
    EXPECT_EQ(sendCommand(controlSocket(fixture.home), "start"), "");
    EXPECT_TRUE(eventually([&] { return savedConfigurations(fixture.home) == 1; }));
    local->release();
    EXPECT_EQ(local->wait(), 0);
    EXPECT_EQ(local->standardError(), "");
  }
}

// A module installed as a link (a chain, one relative) to a file that only
// the owners can change is loaded, as what it leads to is judged.
TEST(NetworkManagerRoad, AModuleInstalledAsALinkToATrustedFileIsLoaded) {
  Fixture fixture;
  const fs::path install = fixture.installation.directory;
  const fs::path module = install / "modules" / fs::path(QUILMARE_NETWORK_MANAGER_MODULE).filename();
  makeInstallationDirectory(install / "lib");
  fs::rename(module, install / "lib/real.so");
  fs::create_symlink("real.so", install / "lib/module.so");
  fs::create_symlink("../lib/module.so", module);
  PrivateBus bus;
  MockNetworkManager mock(bus);
  auto run = fixture.start(bus, "networkmanager");
  const fs::path home = fixture.home;
  EXPECT_EQ(sendCommand(controlSocket(home), "start"), "");
  EXPECT_TRUE(eventually([&] { return sendCommand(controlSocket(home), "status") == "connected\n"; }));
  EXPECT_TRUE(mapsDBus(run->pid()));
  EXPECT_EQ(sendCommand(controlSocket(home), "stop"), "");
  run->release();
  EXPECT_EQ(run->wait(), 0);
  EXPECT_EQ(run->standardError(), "");
}

// The launcher runs a copy of the module of its own: a module rewritten in
// place while it is loaded (as `cp` or `cmake --install` rewrite one, keeping
// its inode) does not reach it.
TEST(NetworkManagerRoad, AModuleRewrittenInPlaceWhileLoadedLeavesTheLauncherServing) {
  Fixture fixture;
  const fs::path module =
      fixture.installation.directory / "modules" / fs::path(QUILMARE_NETWORK_MANAGER_MODULE).filename();
  PrivateBus bus;
  MockNetworkManager mock(bus);
  auto run = fixture.start(bus, "networkmanager", {{"TEST_JVM_EXIT", "5"}});
  const fs::path home = fixture.home;
  EXPECT_EQ(sendCommand(controlSocket(home), "start"), "");
  ASSERT_TRUE(eventually([&] { return sendCommand(controlSocket(home), "status") == "connected\n"; }));
  const std::string mapped = maps(run->pid());
  EXPECT_NE(mapped.find("/memfd:" + module.filename().string()), std::string::npos) << mapped;
  EXPECT_EQ(mapped.find(module.string()), std::string::npos) << "the installed file is mapped";

  // Cut short and rewritten, under the same inode.
  struct stat before {};
  ASSERT_EQ(stat(module.c_str(), &before), 0);
  const int fd = open(module.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string other = readText(QUILMARE_TEST_JVM_BINARY);
  ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
  close(fd);
  struct stat after {};
  ASSERT_EQ(stat(module.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_NE(after.st_size, before.st_size);

  EXPECT_EQ(sendCommand(controlSocket(home), "status"), "connected\n");
  EXPECT_EQ(sendCommand(controlSocket(home), "stop"), "");
  EXPECT_TRUE(eventually([&] { return sendCommand(controlSocket(home), "status") == "disconnected\n"; }));
  EXPECT_EQ(sendCommand(controlSocket(home), "start"), "");
  EXPECT_TRUE(eventually([&] { return sendCommand(controlSocket(home), "status") == "connected\n"; }));
  EXPECT_EQ(mock.profiles().size(), 1u);
  run->release();
  EXPECT_EQ(run->wait(), 5);
  EXPECT_EQ(run->standardError(), "");
}

}  // namespace
}  // namespace quilmare::test
