// SPDX-License-Identifier: Apache-2.0
#include "status_followers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quilmare {
namespace {

using namespace std::chrono_literals;

// The launcher's bound on a follower that leaves what it was sent unread,
// where a test does not wait for it.
constexpr auto kStalledAfter = 10s;
// One that a test waits for.
constexpr auto kShortStall = 2s;

// A follower's connection: the server's end, with as small a send buffer as
// the system allows, so that a follower that does not read fills it soon;
// and the follower's end, read by the test.
struct Connection {
  Connection() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    server = Descriptor(ends[0]);
    follower = Descriptor(ends[1]);
    const int smallest = 1;
    EXPECT_EQ(setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  }

  // What the follower reads within `limit`, up to the end of the stream.
  std::string read(std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd ready{follower.get(), POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return got;
      char chunk[65536];
      const ssize_t n = ::read(follower.get(), chunk, sizeof chunk);
      if (n <= 0) return got + "(end)";
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }

  Descriptor server;
  Descriptor follower;
};

TEST(StatusFollowers, AFollowerThatDoesNotReadMissesStepsButNeverTheLastAnswer) {
  StatusBoard board;
  StatusFollowers followers(board, kStalledAfter);
  Connection connection;
  ASSERT_TRUE(followers.takeFollower(connection.server, board.post("invalid\n")));
  // Far more than the connection holds: what is not taken is replaced. Each
  // answer larger than the kernel takes in one buffer, so that answers are
  // sent in parts.
  const std::string padding(3000, 'x');
  for (int step = 0; step < 2000; ++step) board.post("connecting\nstep " + std::to_string(step) + padding + "\n");
  board.post("connected\n");
  // Read in the end: the answers that fitted, then the last one, each whole:
  // one begun is finished before a later one takes its place.
  std::string told = connection.read(2s);
  EXPECT_TRUE(told.starts_with("invalid\n\n")) << told.substr(0, 100);
  EXPECT_TRUE(told.ends_with("connected\n\n")) << told.substr(told.size() > 100 ? told.size() - 100 : 0);
  EXPECT_LT(told.size(), std::size_t{2000} * padding.size()) << "every step was kept";
  for (std::size_t at = 0; at < told.size();) {
    const std::size_t end = told.find("\n\n", at);
    ASSERT_NE(end, std::string::npos) << told.substr(at, 100);
    const std::string answer = told.substr(at, end + 1 - at);
    const bool whole = answer == "invalid\n" || answer == "connected\n" ||
                       (answer.starts_with("connecting\nstep ") && answer.ends_with(padding + "\n") &&
                        answer.find_first_not_of("0123456789", 16) == answer.size() - padding.size() - 1);
    EXPECT_TRUE(whole) << answer.substr(0, 60) << "…" << answer.substr(answer.size() > 60 ? answer.size() - 60 : 0);
    at = end + 2;
  }
  followers.finish();
  EXPECT_EQ(connection.read(2s), "(end)");
}

TEST(StatusFollowers, AFollowerThatTakesNothingForItsBoundIsClosed) {
  StatusBoard board;
  StatusFollowers followers(board, kShortStall);
  Connection stalled;
  Connection reading;
  ASSERT_TRUE(followers.takeFollower(stalled.server, board.post("invalid\n")));
  ASSERT_TRUE(followers.takeFollower(reading.server, board.latest()));
  EXPECT_EQ(reading.read(1s), "invalid\n\n");
  const std::string padding(4096, 'x');
  for (int step = 0; step < 100; ++step) board.post("connecting\n" + std::to_string(step) + padding + "\n");
  // The one that reads is told the steps as they come; the other is not
  // waited for, and is closed once it has taken nothing for the bound.
  EXPECT_FALSE(reading.read(1s).empty());
  std::this_thread::sleep_for(kShortStall + 1s);
  EXPECT_TRUE(stalled.read(2s).ends_with("(end)"));
  board.post("connected\n");
  EXPECT_TRUE(reading.read(2s).ends_with("connected\n\n"));
}

// One whose buffer took all it was sent but that never reads it holds its
// place no longer than one whose buffer is full: the bytes still wait.
TEST(StatusFollowers, AFollowerThatNeverReadsWhatItsBufferTookIsClosedAfterItsBound) {
  StatusBoard board;
  StatusFollowers followers(board, kShortStall);
  Connection connection;
  const int smallest = 1;
  ASSERT_EQ(setsockopt(connection.follower.get(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest), 0);
  ASSERT_TRUE(followers.takeFollower(connection.server, board.post("invalid\n")));
  board.post("connecting\n");
  pollfd closed{connection.follower.get(), POLLRDHUP, 0};
  EXPECT_EQ(poll(&closed, 1, 1000), 0) << "closed before its bound";
  EXPECT_EQ(poll(&closed, 1, 3000), 1) << "not closed after its bound";
  EXPECT_EQ(connection.read(1s), "invalid\n\nconnecting\n\n(end)");
}

// One that reads what it was sent, late, keeps its place: only bytes left
// unread for the bound close it.
TEST(StatusFollowers, AFollowerThatReadsLateKeepsItsPlace) {
  StatusBoard board;
  StatusFollowers followers(board, kShortStall);
  Connection connection;
  ASSERT_TRUE(followers.takeFollower(connection.server, board.post("invalid\n")));
  std::this_thread::sleep_for(kShortStall / 2);
  EXPECT_EQ(connection.read(200ms), "invalid\n\n");
  board.post("connecting\n");
  std::this_thread::sleep_for(kShortStall / 2);
  EXPECT_EQ(connection.read(200ms), "connecting\n\n");
}

// The worker posts whenever a status is carried out, also one whose client
// gave up waiting, so the first follower may come while it posts: the
// follower is told the last answer all the same, and nothing the two
// threads share is touched by one while the other may.
TEST(StatusFollowers, TheFirstFollowerMayComeWhileAnswersArePosted) {
  StatusBoard board;
  StatusFollowers followers(board, kStalledAfter);
  std::atomic<bool> posting = true;
  std::thread worker([&] {
    for (int step = 0; posting; ++step) board.post("connecting\n" + std::to_string(step) + "\n");
    board.post("connected\n");
  });
  Connection connection;
  const bool taken = followers.takeFollower(connection.server, board.latest());
  std::this_thread::sleep_for(100ms);
  posting = false;
  worker.join();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(connection.read(1s).ends_with("connected\n\n"));
}

// A board made when no descriptor could be had for its wake-up can be posted
// to but not followed: a watch then is refused, its connection left to the
// caller, as when no place is left.
TEST(StatusFollowers, ABoardThatCouldNotHaveItsWakeUpRefusesFollowers) {
  Connection connection;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit holds for root too.
  rlimit lowered = saved;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<Descriptor> filling;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filling.emplace_back(fd);
  StatusBoard board;
  filling.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(board.followable());
  EXPECT_EQ(board.post("invalid\n").number, 1u);
  StatusFollowers followers(board, kStalledAfter);
  EXPECT_FALSE(followers.takeFollower(connection.server, board.latest()));
  EXPECT_TRUE(connection.server) << "the connection is the caller's again";
}

}  // namespace
}  // namespace quilmare
