// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_vpn_service.h"
#include "standard_error_capture.h"
#include "temporary_home.h"

namespace quilmare {
namespace {

using namespace std::chrono_literals;

// Tunnel requests on the fake service, which the test reads.
struct Requests {
  Requests()
      : owned(std::make_unique<FakeVpnService>()),
        service(*owned),
        requests([this]() -> std::unique_ptr<VpnConfigurationService> { return std::move(owned); }) {}

  StatusBoard::Posted status() { return requests.takeStatus(std::chrono::steady_clock::now() + 30s); }

  std::unique_ptr<FakeVpnService> owned;
  FakeVpnService& service;
  TunnelRequests requests;
};

// What the worker takes in after each request reaches the board on its own
// only while anyone follows it: then the status is told after every request.
TEST(TunnelRequests, TellTheBoardTheStatusAfterEachRequestWhileAnyoneFollows) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  for (const bool followed : {false, true}) {
    Requests road;
    std::optional<StatusBoard::Following> following;
    if (followed) following.emplace(road.requests.board());
    home.writeSettings("{}");
    ASSERT_TRUE(road.requests.takeStart());
    const StatusBoard::Posted told = road.status();
    EXPECT_EQ(told.answer, "disconnected\n") << "followed " << followed;
    EXPECT_EQ(told.number, 1u) << "followed " << followed << ": the same answer keeps its number";
    const std::vector<std::string> start{"loadAll", "save", "load", "start"};
    const std::vector<std::string> status{"loadAll", "status"};
    std::vector<std::string> expected = start;
    if (followed) expected.insert(expected.end(), status.begin(), status.end());
    expected.insert(expected.end(), status.begin(), status.end());
    if (followed) expected.insert(expected.end(), status.begin(), status.end());
    EXPECT_TRUE(test::eventually([&] { return road.service.operations() == expected; }, 5s))
        << "followed " << followed << ": " << road.service.operations().size() << " calls";
    EXPECT_EQ(road.requests.finish(), 0u);
  }
  EXPECT_EQ(standardError.text(), "");
}

// The control side's three requests, each taken and carried out in order,
// and none once finished.
TEST(TunnelRequests, CarryOutStartsStopsAndStatusesInOrderUntilFinished) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  Requests road;
  home.writeSettings("{}");
  ASSERT_TRUE(road.requests.takeStart());
  ASSERT_TRUE(road.requests.takeStop());
  EXPECT_EQ(road.status().answer, "disconnected\n");
  EXPECT_EQ(road.service.operations(),
            (std::vector<std::string>{"loadAll", "save", "load", "start", "loadAll", "stop", "loadAll", "status"}));
  EXPECT_EQ(road.requests.finish(), 0u);
  EXPECT_FALSE(road.requests.takeStart());
  EXPECT_FALSE(road.requests.takeStop());
  EXPECT_EQ(road.status().answer,
            "unknown\nstatus error: the tunnel worker takes no more requests\n");
  EXPECT_EQ(standardError.text(), "");
}

}  // namespace
}  // namespace quilmare
