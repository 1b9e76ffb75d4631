// SPDX-License-Identifier: Apache-2.0
// "status" on NetworkManager when the daemon stops answering: the launcher
// answers "unknown" and why once the connection's deadline is up, and serves
// on. The profile must exist, for a status without one is answered from the
// view of the user's profiles without asking the daemon.
#include <gtest/gtest.h>

#include "mock_network_manager.h"
#include "test_support.h"

namespace quilmare::test {
namespace {

TEST(StatusOnNetworkManager, ADaemonThatNeverAnswersIsUnknownAndTheNextConnectionIsServed) {
  TempDir root;
  const fs::path home = root.path() / "home";
  fs::create_directories(dataDirectory(home));
  const Installation installation(root.path() / "install");
  PrivateBus bus;
  MockNetworkManager mock(bus);
  const auto run = startHeldLauncher(
      installation.launcher, home, root.path() / "ready",
      {{"QUILMARE_VPN_SERVICE", "networkmanager"}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
  EXPECT_EQ(sendCommand(controlSocket(home), "status"), "invalid\n");
  writeText(settingsFile(home), R"({"address": "vpn.example.net"})");
  EXPECT_EQ(sendCommand(controlSocket(home), "start"), "");
  ASSERT_TRUE(eventually([&] { return sendCommand(controlSocket(home), "status") != "invalid\n"; }));
  mock.freeze();
  // The connection's deadline and the module's call timeout are both 5 s:
  // on a loaded machine the call's timeout may be told first.
  const std::string answer = sendCommand(controlSocket(home), "status");
  EXPECT_TRUE(answer == "unknown\nstatus error: the VPN configuration service did not answer within 5 s\n" ||
              (answer.rfind("unknown\nstatus error: ", 0) == 0 &&
               answer.find(": org.freedesktop.DBus.Error.Timeout: ") != std::string::npos))
      << answer;
  EXPECT_EQ(sendCommand(controlSocket(home), "hello"), "");
  run->release();
  EXPECT_EQ(run->wait(), 0);
  EXPECT_EQ(run->standardError(), "");
}

}  // namespace
}  // namespace quilmare::test
