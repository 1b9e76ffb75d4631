// SPDX-License-Identifier: Apache-2.0
// "watch" on the built launcher and the local service: what a follower is
// told, and that a follower holds up nobody.
#include <gtest/gtest.h>

#include "test_support.h"

namespace quilmare::test {
namespace {

struct WatchRoad {
  WatchRoad() {
    installProvider(installation);
    fs::create_directories(dataDirectory(home));
    writeText(settingsFile(home), R"({"address": "vpn.example.net"})");
  }
  ~WatchRoad() { killRecordedTunnels(home); }

  TempDir root;
  fs::path home = root.path() / "home";
  Installation installation{root.path() / "install"};
  std::unique_ptr<LauncherRun> run =
      startHeldLauncher(installation.launcher, home, root.path() / "ready");
};

TEST(Watch, TellsEachChangeAndEndsAfterTheLastAnswerWhenTheLauncherExits) {
  WatchRoad road;
  Watch watch(controlSocket(road.home));
  EXPECT_EQ(watch.next(), "invalid\n");
  EXPECT_EQ(sendCommand(controlSocket(road.home), "start"), "");
  EXPECT_EQ(watch.next(), "connected\n");
  EXPECT_EQ(sendCommand(controlSocket(road.home), "stop"), "");
  // Going down may be told on the way, or be over by the time it is looked at.
  std::optional<std::string> down = watch.next();
  if (down == "disconnecting\n") down = watch.next();
  EXPECT_EQ(down, "disconnected\n");
  EXPECT_EQ(watch.next(std::chrono::milliseconds(300)), std::nullopt) << "told without a change";
  road.run->release();
  EXPECT_EQ(watch.untilEnd(), std::vector<std::string>{});
  EXPECT_EQ(road.run->wait(), 0);
  EXPECT_EQ(road.run->standardError(), "");
}

TEST(Watch, AFollowerThatDoesNotReadHoldsUpNobodyAndIsToldTheLastState) {
  WatchRoad road;
  Watch unread(controlSocket(road.home));
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(sendCommand(controlSocket(road.home), "start"), "");
    EXPECT_EQ(sendCommand(controlSocket(road.home), "status"), "connected\n");
    EXPECT_EQ(sendCommand(controlSocket(road.home), "stop"), "");
  }
  ASSERT_TRUE(eventually([&] { return sendCommand(controlSocket(road.home), "status") == "disconnected\n"; }));
  road.run->release();
  const std::vector<std::string> told = unread.untilEnd();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "invalid\n");
  EXPECT_EQ(told.back(), "disconnected\n");
  EXPECT_EQ(road.run->wait(), 0);
}

TEST(Watch, AFollowerThatClosesMakesRoomForAnother) {
  WatchRoad road;
  std::vector<std::unique_ptr<Watch>> watches;
  for (int i = 0; i < 16; ++i) {
    watches.push_back(std::make_unique<Watch>(controlSocket(road.home)));
    ASSERT_EQ(watches.back()->next(), "invalid\n") << i;
  }
  {
    Watch further(controlSocket(road.home));
    EXPECT_EQ(further.untilEnd(), std::vector<std::string>{"invalid\n"}) << "one answer, then the end";
  }
  watches.front().reset();
  // Once the server has let the closed one go, a new one follows.
  ASSERT_TRUE(eventually([&] {
    auto another = std::make_unique<Watch>(controlSocket(road.home));
    if (another->next() != "invalid\n" || another->next(std::chrono::milliseconds(200)) || another->ended()) {
      return false;
    }
    watches.front() = std::move(another);
    return true;
  }));
  EXPECT_EQ(sendCommand(controlSocket(road.home), "start"), "");
  for (auto& watch : watches) EXPECT_EQ(watch->next(), "connected\n");
  road.run->release();
  EXPECT_EQ(road.run->wait(), 0);
}

}  // namespace
}  // namespace quilmare::test
