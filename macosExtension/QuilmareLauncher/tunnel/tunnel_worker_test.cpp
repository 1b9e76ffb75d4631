// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_worker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fake_tunnel_worker.h"

namespace quilmare {
namespace {

using Commands = std::vector<std::string>;  // "start <name>", "stop <name>" or "status <name>"
using test::FakeTunnelWorker;

// Requests that only record that they were carried out, taken while the
// worker is held by a request under way.
class TunnelWorkerTest : public ::testing::Test {
 protected:
  // Takes `command`; gives its ticket.
  std::uint64_t take(FakeTunnelWorker& road, const std::string& command) {
    const std::string kind = command.substr(0, command.find(' '));
    const TunnelRequestKind kinds[] = {TunnelRequestKind::start, TunnelRequestKind::stop, TunnelRequestKind::status};
    const TunnelRequestKind taken = kinds[kind == "start" ? 0 : kind == "stop" ? 1 : 2];
    const Result<std::uint64_t> ticket = road.worker.take(taken, [this, command](VpnConfigurationService&) {
      const std::lock_guard lock(mutex_);
      carriedOut_.push_back(command);
    });
    EXPECT_TRUE(ticket);
    return ticket ? *ticket : 0;
  }

  Commands carriedOut() {
    const std::lock_guard lock(mutex_);
    return carriedOut_;
  }

  std::mutex mutex_;
  Commands carriedOut_;
};

TEST_F(TunnelWorkerTest, WhatIsCarriedOutIsWhatTheUserSaidLastWithOneRequestOfEachKindWaiting) {
  const struct {
    Commands taken;  // while a request under way holds the worker
    Commands carriedOut;
  } cases[] = {
      {{"start a", "start b", "start c"}, {"start c"}},
      {{"start a", "start b", "stop x"}, {"stop x"}},
      {{"start a", "stop x", "start b", "start c"}, {"stop x", "start c"}},
      {{"start a", "stop x", "start b", "stop y"}, {"stop y"}},
      {{"stop x", "stop y", "stop z"}, {"stop z"}},
      {{"stop x", "start a", "start b", "stop y", "start c"}, {"stop y", "start c"}},
      {{"stop x", "stop y", "start a"}, {"stop y", "start a"}},
      {{"start a"}, {"start a"}},
      // A status answers after what was taken before it: that is not dropped
      // by what comes after it, and neither is the status.
      {{"start a", "start b", "status s", "start c"}, {"start b", "status s", "start c"}},
      {{"start a", "start b", "status s", "stop x", "start c", "start d"}, {"start b", "status s", "stop x", "start d"}},
      {{"stop x", "status s", "stop y"}, {"stop x", "status s", "stop y"}},
      {{"start a", "status s", "status t", "start b", "start c"}, {"start a", "status s", "status t", "start c"}},
      {{"status s", "start a", "start b"}, {"status s", "start b"}},
  };
  for (const auto& c : cases) {
    carriedOut_.clear();
    FakeTunnelWorker road;
    {
      const auto held = road.hold();
      for (const std::string& command : c.taken) take(road, command);
    }
    road.settle();
    EXPECT_EQ(carriedOut(), c.carriedOut) << ::testing::PrintToString(c.taken);
  }
}

TEST_F(TunnelWorkerTest, AWithdrawnStatusIsNotCarriedOutAndNoLongerKeepsWhatWaitsBeforeIt) {
  FakeTunnelWorker road;
  {
    const auto held = road.hold();
    take(road, "start a");
    const std::uint64_t ticket = take(road, "status s");
    road.worker.withdraw(ticket);
    take(road, "start b");
    road.worker.withdraw(ticket);  // no longer waiting: nothing happens
  }
  road.settle();
  EXPECT_EQ(carriedOut(), (Commands{"start b"}));
}

TEST_F(TunnelWorkerTest, ARequestThatThrowsEndsThereAndTheNextIsCarriedOut) {
  FakeTunnelWorker road;
  ASSERT_TRUE(road.worker.take(TunnelRequestKind::start, [](VpnConfigurationService&) { throw std::bad_alloc(); }));
  take(road, "stop x");
  road.settle();
  EXPECT_EQ(carriedOut(), (Commands{"stop x"}));
}

TEST_F(TunnelWorkerTest, FinishingCarriesOutWhatWasTakenAndCountsWhatItCouldNot) {
  {
    FakeTunnelWorker road;
    take(road, "start a");
    take(road, "status s");
    EXPECT_EQ(road.worker.finish(), 0u);
    EXPECT_EQ(carriedOut().size(), 2u);
    EXPECT_FALSE(road.worker.take(TunnelRequestKind::stop, [](VpnConfigurationService&) {})) << "taken after finishing";
  }
  {
    // The fake's finishing time is one second: a request that holds the
    // worker longer is still open then, with what waits behind it.
    FakeTunnelWorker road;
    auto held = road.hold();
    take(road, "stop x");
    take(road, "start a");
    EXPECT_EQ(road.worker.finish(), 3u);
    held->release();
  }
  FakeTunnelWorker untouched;
  EXPECT_EQ(untouched.worker.finish(), 0u) << "no request, no service chosen";
}

}  // namespace
}  // namespace quilmare
