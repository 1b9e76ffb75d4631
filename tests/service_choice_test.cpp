// SPDX-License-Identifier: Apache-2.0
// QUILMARE_VPN_SERVICE as the built launcher takes it, and the launcher
// without its NetworkManager module, as a build without it installs it.
#include <gtest/gtest.h>

#include "test_support.h"

namespace quilmare::test {
namespace {

TEST(VpnServiceChoice, AnyOtherSettingIsRefusedBeforeAnythingIsMade) {
  for (const char* setting : {"LOCAL", "NetworkManager", " local", "networkmanager ", "nm", "automatic"}) {
    SCOPED_TRACE(setting);
    TempDir root;
    const Installation installation(root.path() / "install");
    const fs::path ready = root.path() / "ready";
    const Outcome outcome =
        runLauncher(installation.launcher, root.path(),
                    {{"QUILMARE_VPN_SERVICE", setting}, {"TEST_JVM_READY", ready.string()}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.standardError, "Quilmare Launcher: QUILMARE_VPN_SERVICE must be local or networkmanager\n");
    EXPECT_FALSE(fs::exists(ready));
    EXPECT_FALSE(fs::exists(dataDirectory(root.path())));
  }
}

// Chosen outright, NetworkManager without its module fails each start and
// each stop with why, and a status is unknown for that reason; automatic
// takes the local service, whatever this machine registers.
TEST(VpnServiceChoice, WithoutTheModuleNetworkManagerFailsEachRequestSayingWhyAndAutomaticIsLocal) {
  TempDir root;
  const Installation installation(root.path() / "install");
  installProvider(installation);
  fs::remove_all(installation.directory / "modules");
  const fs::path home = root.path() / "home";
  fs::create_directories(dataDirectory(home));
  writeText(settingsFile(home), R"({"address": "vpn.example.net"})");

  const std::string why = "open(" + installation.directory.string() + "/modules): No such file or directory\n";
  const std::string line = "loadAllFromPreferences error: " + why;
  {
    const auto run = startHeldLauncher(installation.launcher, home, root.path() / "ready",
                                       {{"QUILMARE_VPN_SERVICE", "networkmanager"}});
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(sendCommand(controlSocket(home), "start"), "");
      EXPECT_EQ(sendCommand(controlSocket(home), "status"), "unknown\nstatus error: " + why);
    }
    EXPECT_EQ(sendCommand(controlSocket(home), "stop"), "");
    EXPECT_EQ(sendCommand(controlSocket(home), "status"), "unknown\nstatus error: " + why);
    run->release();
    EXPECT_EQ(run->wait(), 0);
    EXPECT_EQ(run->standardError(), "Quilmare Launcher: " + line + "Quilmare Launcher: " + line +
                                        "Quilmare Launcher: " + line);
    EXPECT_EQ(savedConfigurations(home), 0);
  }

  const auto run = startHeldLauncher(installation.launcher, home, root.path() / "ready", {{"QUILMARE_VPN_SERVICE", ""}});
  EXPECT_EQ(sendCommand(controlSocket(home), "start"), "");
  EXPECT_EQ(sendCommand(controlSocket(home), "status"), "connected\n");
  EXPECT_EQ(savedConfigurations(home), 1);
  EXPECT_EQ(sendCommand(controlSocket(home), "stop"), "");
  run->release();
  EXPECT_EQ(run->wait(), 0);
  EXPECT_EQ(run->standardError(), "");
  killRecordedTunnels(home);
}

}  // namespace
}  // namespace quilmare::test
