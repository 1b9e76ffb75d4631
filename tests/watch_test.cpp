// SPDX-License-Identifier: Apache-2.0
// "watch" on the built launcher and the local service: what a follower is
// told, and that a follower holds up nobody.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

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

// A "watch" that never reads, on a connection with the smallest receive
// buffer the system allows: its first answer is all it is ever sent.
class NeverReading {
 public:
  explicit NeverReading(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int smallest = 1;
    EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), std::min(socket.string().size(), sizeof address.sun_path - 1));
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(send(fd_, "watch", 5, MSG_NOSIGNAL), 5);
    shutdown(fd_, SHUT_WR);
  }
  ~NeverReading() { close(fd_); }
  NeverReading(const NeverReading&) = delete;
  NeverReading& operator=(const NeverReading&) = delete;

  // Whether the launcher has closed its end, looked at without reading.
  bool closed() const {
    pollfd end{fd_, POLLRDHUP, 0};
    return poll(&end, 1, 0) == 1;
  }

 private:
  int fd_;
};

// Followers that never read cannot hold the 16 places: each is closed once
// what it was sent has waited unread for 10 seconds, and others follow.
TEST(Watch, FollowersThatNeverReadAreClosedAfterTenSecondsAndMakeRoom) {
  WatchRoad road;
  std::vector<std::unique_ptr<NeverReading>> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<NeverReading>(controlSocket(road.home)));
  ASSERT_TRUE(eventually([&] {
    Watch further(controlSocket(road.home));
    return further.untilEnd() == std::vector<std::string>{"invalid\n"};
  })) << "a 17th follower was taken";
  std::this_thread::sleep_for(std::chrono::seconds(8));
  for (const auto& follower : idle) EXPECT_FALSE(follower->closed()) << "closed before 10 seconds";
  EXPECT_TRUE(eventually([&] {
    for (const auto& follower : idle) {
      if (!follower->closed()) return false;
    }
    return true;
  }, std::chrono::seconds(5)));
  Watch reading(controlSocket(road.home));
  EXPECT_EQ(reading.next(), "invalid\n");
  EXPECT_EQ(sendCommand(controlSocket(road.home), "start"), "");
  EXPECT_EQ(reading.next(), "connected\n");
  road.run->release();
  EXPECT_EQ(reading.untilEnd(), std::vector<std::string>{});
  EXPECT_EQ(road.run->wait(), 0);
}

}  // namespace
}  // namespace quilmare::test
