// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_turns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_vpn_service.h"
#include "standard_error_capture.h"
#include "temporary_home.h"
#include "tunnel/tunnel_start.h"
#include "tunnel/tunnel_stop.h"

namespace quilmare {
namespace {

using Commands = std::vector<std::string>;  // "start <address>", "stop" or "status"

// Tunnel requests on the fake service, which holds every completion until
// drained: what a request asks for waits, and so does its turn.
class TunnelTurnsTest : public ::testing::Test {
 protected:
  // A service holding one configuration of its own, so that each stop that
  // runs is seen stopping it.
  struct Road {
    explicit Road(const test::TemporaryHome& home) {
      home.writeSettings(R"({"address": "saved"})");
      startTunnel(turns, outcomes);
      service.drain();
      before = service.calls().size();
    }
    FakeVpnService service;
    TunnelTurns turns{service};
    LastStartFailure outcomes;
    std::size_t before = 0;
  };

  // Gives the ticket of the request taken.
  std::uint64_t take(Road& road, const std::string& command) const {
    if (command == "stop") {
      stopTunnel(road.turns);
      return 0;
    }
    // A status as the control commands take one, without waiting for its answer.
    if (command == "status") {
      return road.turns.take(TunnelRequestKind::status, [](TunnelTurn turn) {
        turn.service().loadAllFromPreferences([turn](std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                                     std::optional<Error>) {
          if (managers && !managers->empty()) (void)turn.service().status(*managers->front());
        });
      });
    }
    home.writeSettings(R"({"address": ")" + command.substr(std::string("start ").size()) + R"("})");
    startTunnel(road.turns, road.outcomes);
    return 0;
  }

  // What was carried out on `road` since it was made, one entry a request:
  // "start " and the address it saved, "stop" or "status".
  static Commands carriedOut(const Road& road) {
    Commands requests;
    for (const FakeVpnService::Call& call : since(road, road.before)) {
      if (call.operation == "save") requests.push_back("start " + call.manager.protocolConfiguration->serverAddress);
      if (call.operation == "stop") requests.push_back("stop");
      if (call.operation == "status") requests.push_back("status");
    }
    return requests;
  }

  // How many listings were asked for on `road` since it was made: one for
  // each request that began.
  static std::size_t listings(const Road& road) {
    std::size_t count = 0;
    for (const FakeVpnService::Call& call : since(road, road.before)) count += call.operation == "loadAll";
    return count;
  }

  static std::vector<FakeVpnService::Call> since(const Road& road, std::size_t first) {
    const std::vector<FakeVpnService::Call> calls = road.service.calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()};
  }

  test::TemporaryHome home;
  test::StandardErrorCapture standardError;
};

TEST_F(TunnelTurnsTest, WhatIsCarriedOutIsWhatTheUserSaidLastWithOneRequestOfEachKindWaiting) {
  const struct {
    Commands taken;  // the first has the turn while the others are taken
    Commands carriedOut;
  } cases[] = {
      {{"start a", "start b", "start c"}, {"start a", "start c"}},
      {{"start a", "start b", "stop"}, {"start a", "stop"}},
      {{"start a", "start b", "stop", "start c", "start d"}, {"start a", "stop", "start d"}},
      {{"start a", "stop", "start b", "stop"}, {"start a", "stop"}},
      {{"stop", "stop", "stop"}, {"stop", "stop"}},
      {{"stop", "start a", "start b", "stop", "start c"}, {"stop", "stop", "start c"}},
      {{"start a", "stop", "stop", "start b"}, {"start a", "stop", "start b"}},
      {{"start a"}, {"start a"}},
      // A status answers after what was taken before it: that is not dropped
      // by what comes after it, and neither is the status.
      {{"start a", "start b", "status", "start c"}, {"start a", "start b", "status", "start c"}},
      {{"start a", "start b", "status", "stop", "start c", "start d"},
       {"start a", "start b", "status", "stop", "start d"}},
      {{"start a", "stop", "status", "stop"}, {"start a", "stop", "status", "stop"}},
      {{"start a", "status", "status", "start b", "start c"}, {"start a", "status", "status", "start c"}},
      {{"status", "start a", "start b"}, {"status", "start b"}},
  };
  for (const auto& c : cases) {
    Road road(home);
    for (const std::string& command : c.taken) take(road, command);
    road.service.drain();
    EXPECT_EQ(carriedOut(road), c.carriedOut) << ::testing::PrintToString(c.taken);
    EXPECT_EQ(listings(road), c.carriedOut.size()) << "no other request began";
    EXPECT_EQ(road.service.stored().size(), 1u);
  }
  EXPECT_EQ(standardError.text(), "");
}

TEST_F(TunnelTurnsTest, ClosingCountsTheRequestsStillOpenAndBeginsNoneOfThem) {
  const struct {
    Commands taken;
    std::size_t open;
  } cases[] = {
      {{}, 0},
      {{"start a"}, 1},
      {{"start a", "start b"}, 2},
      {{"start a", "start b", "stop"}, 2},
      {{"start a", "stop", "start b"}, 3},
      {{"stop", "stop", "stop"}, 2},
      {{"start a", "start b", "status", "start c"}, 4},
  };
  for (const auto& c : cases) {
    Road road(home);
    for (const std::string& command : c.taken) take(road, command);
    EXPECT_EQ(road.turns.close(), c.open) << ::testing::PrintToString(c.taken);
    // The request under way ends as it goes; nothing after it begins.
    road.service.drain();
    const Commands ran = carriedOut(road);
    EXPECT_EQ(ran, c.taken.empty() ? Commands{} : Commands{c.taken.front()}) << ::testing::PrintToString(c.taken);
    take(road, "stop");
    road.service.drain();
    EXPECT_EQ(carriedOut(road), ran) << "taken after closing";
  }
}

TEST_F(TunnelTurnsTest, AWithdrawnStatusIsNotCarriedOutAndNoLongerKeepsWhatWaitsBeforeIt) {
  Road road(home);
  take(road, "start a");
  take(road, "start b");
  const std::uint64_t ticket = take(road, "status");
  ASSERT_NE(ticket, 0u);
  road.turns.withdraw(ticket);
  take(road, "start c");
  road.turns.withdraw(ticket);  // no longer waiting: nothing happens
  road.service.drain();
  EXPECT_EQ(carriedOut(road), (Commands{"start a", "start c"}));
  EXPECT_EQ(take(road, "status"), 0u) << "nothing had the turn: it began at once";
  road.service.drain();
  EXPECT_EQ(carriedOut(road), (Commands{"start a", "start c", "status"}));
}

TEST_F(TunnelTurnsTest, ARequestWhoseCompletionIsDroppedOrRefusedLeavesTheNextCommandWorking) {
  const struct {
    const char* how;
    std::function<void(FakeVpnService&)> end;  // ends the first request's listing
    std::string line;
  } endings[] = {
      {"dropped unrun", [](FakeVpnService& s) { s.dropQueued(); }, ""},
      {"refused", [](FakeVpnService& s) { s.refuseNextRequest("no thread for the queue"); },
       "Quilmare Launcher: loadAllFromPreferences error: no thread for the queue\n"},
  };
  for (const auto& ending : endings) {
    for (const std::string first : {"start a", "stop"}) {
      for (const std::string next : {"start b", "stop"}) {
        const test::StandardErrorCapture captured;
        Road road(home);
        const bool refusing = std::string(ending.how) == "refused";
        if (refusing) ending.end(road.service);
        take(road, first);
        if (!refusing) ending.end(road.service);
        take(road, next);
        road.service.drain();
        const Commands ran = carriedOut(road);
    EXPECT_EQ(listings(road), 2u) << ending.how << ", " << first << " then " << next;
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back(), next) << ending.how << ", " << first << " then " << next;
        EXPECT_EQ(captured.text(), first == "stop" ? "" : ending.line) << ending.how << ", " << first;
      }
    }
  }
}

}  // namespace
}  // namespace quilmare
