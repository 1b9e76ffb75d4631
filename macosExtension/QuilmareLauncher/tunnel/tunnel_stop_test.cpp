// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_stop.h"

#include <gtest/gtest.h>

#include <optional>

#include "fake_tunnel_worker.h"
#include "standard_error_capture.h"
#include "temporary_home.h"
#include "tunnel/tunnel_start.h"

namespace quilmare {
namespace {

using Descriptions = std::vector<std::optional<std::string>>;
using Identifiers = std::vector<std::string>;
using test::FakeTunnelWorker;

// Saves one configuration for each description, in order: "fake-1", "fake-2", ...
void store(FakeVpnService& service, const Descriptions& descriptions) {
  for (const std::optional<std::string>& description : descriptions) {
    TunnelProviderManager manager;
    // Present but empty, because a stop goes by the description alone and never looks at the
    // provider.
    manager.protocolConfiguration = TunnelProviderProtocol{};
    manager.localizedDescription = description;
    ASSERT_TRUE(service.saveToPreferences(manager));
  }
}

// Keeps the order in which the service was asked, so comparing the result checks the order as well
// as the choice.
Identifiers stopped(const FakeVpnService& service) {
  Identifiers identifiers;
  for (const FakeVpnService::Call& call : service.calls()) {
    if (call.operation == "stop") identifiers.push_back(call.manager.identifier);
  }
  return identifiers;
}

// Another case, a space, a line break or a further character each make it another description. Of
// five entries with "Quilmare" at the first, third and fifth place, "fake-1", "fake-3" and
// "fake-5" are stopped.
TEST(StopTunnel, StopsEveryConfigurationDescribedExactlyQuilmareInTheServicesOrder) {
  const struct {
    Descriptions descriptions;
    Identifiers expected;
  } cases[] = {
      {{}, {}},
      {{"Quilmare"}, {"fake-1"}},
      {{std::nullopt, "Other", "Quilmare"}, {"fake-3"}},
      {{"quilmare", "QUILMARE", " Quilmare", "Quilmare ", "Quilmare\n", "Quilmare2", "", std::nullopt}, {}},
      {{"Quilmare", "quilmare", "Quilmare", std::nullopt, "Quilmare"}, {"fake-1", "fake-3", "fake-5"}},
  };
  for (const auto& c : cases) {
    const test::StandardErrorCapture standardError;
    FakeTunnelWorker road;
    store(road.service, c.descriptions);
    ASSERT_TRUE(takeStop(road.worker));
    road.settle();
    EXPECT_EQ(stopped(road.service), c.expected) << ::testing::PrintToString(c.descriptions);
    EXPECT_EQ(standardError.text(), "");
  }
}

// Unlike a start, a stop says nothing about a listing error as long as it has a list to walk.
// Without one it tells the error, though taking the stop still succeeds.
TEST(StopTunnel, WalksAListThatIsNotCompleteAndSaysWhyWithoutOne) {
  const struct {
    bool withList;
    Identifiers expected;
    const char* told;
  } cases[] = {
      {true, {"fake-2"}, ""},
      {false, {}, "Quilmare Launcher: loadAllFromPreferences error: preferences unreadable\n"},
  };
  for (const auto& c : cases) {
    const test::StandardErrorCapture standardError;
    FakeTunnelWorker road;
    store(road.service, {"Other", "Quilmare"});
    // Set after the entries are stored; it affects the listing alone, not the saves.
    road.service.fail("loadAll", "preferences unreadable", c.withList);
    ASSERT_TRUE(takeStop(road.worker));
    road.settle();
    EXPECT_EQ(stopped(road.service), c.expected) << "with list: " << c.withList;
    EXPECT_EQ(standardError.text(), c.told);
  }
}

// The first start, settled at once, makes "fake-1", the configuration that later starts and stops
// share.
TEST(StopTunnel, WaitsForAStartTakenBeforeItAndStopsTheConfigurationThatStartsShare) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  FakeTunnelWorker road;
  home.writeSettings("{}");
  ASSERT_TRUE(takeStart(road.worker, road.outcomes));
  road.settle();
  {
    // Makes the second start and the stop wait together, so that the stop is sure to be taken
    // before that start has begun.
    const auto held = road.hold();
    ASSERT_TRUE(takeStart(road.worker, road.outcomes));
    ASSERT_TRUE(takeStop(road.worker));
  }
  road.settle();
  // The waiting start had nothing left to do once the stop was taken.
  EXPECT_EQ(road.service.operations(), (std::vector<std::string>{"loadAll", "save", "load", "start", "loadAll", "stop"}));
  EXPECT_EQ(stopped(road.service), (Identifiers{"fake-1"}));

  // Nothing is held here, so this start may or may not have run when the stop is taken. That is
  // why only the stopped identifiers are compared and not the operations: "fake-1" is stopped a
  // second time either way.
  ASSERT_TRUE(takeStart(road.worker, road.outcomes));
  ASSERT_TRUE(takeStop(road.worker));
  road.settle();
  EXPECT_EQ(stopped(road.service), (Identifiers{"fake-1", "fake-1"})) << "one configuration for every start";
  EXPECT_EQ(standardError.text(), "");
}

}  // namespace
}  // namespace quilmare
