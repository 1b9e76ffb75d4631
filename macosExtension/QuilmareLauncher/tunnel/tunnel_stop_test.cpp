// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_stop.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "fake_vpn_service.h"
#include "standard_error_capture.h"
#include "temporary_home.h"
#include "tunnel/tunnel_start.h"

namespace quilmare {
namespace {

using Descriptions = std::vector<std::optional<std::string>>;
using Identifiers = std::vector<std::string>;

// Saves one configuration for each description, in order: "fake-1", "fake-2", ...
void store(FakeVpnService& service, const Descriptions& descriptions) {
  for (const std::optional<std::string>& description : descriptions) {
    auto manager = std::make_shared<TunnelProviderManager>();
    manager->protocolConfiguration = TunnelProviderProtocol{};
    manager->localizedDescription = description;
    service.saveToPreferences(manager, [](std::optional<Error>) {});
  }
  service.drain();
}

Identifiers stopped(const FakeVpnService& service) {
  Identifiers identifiers;
  for (const FakeVpnService::Call& call : service.calls()) {
    if (call.operation == "stop") identifiers.push_back(call.manager.identifier);
  }
  return identifiers;
}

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
    FakeVpnService service;
    TunnelTurns turns(service);
    store(service, c.descriptions);
    stopTunnel(turns);
    EXPECT_EQ(stopped(service), Identifiers{}) << "returned before the list came";
    service.drain();
    EXPECT_EQ(stopped(service), c.expected) << ::testing::PrintToString(c.descriptions);
    EXPECT_EQ(standardError.text(), "");
  }
}

TEST(StopTunnel, WalksAListThatComesWithAnErrorAndDoesNothingWithoutOne) {
  const struct {
    bool withList;
    Identifiers expected;
  } cases[] = {
      {true, {"fake-2"}},
      {false, {}},
  };
  for (const auto& c : cases) {
    const test::StandardErrorCapture standardError;
    FakeVpnService service;
    TunnelTurns turns(service);
    store(service, {"Other", "Quilmare"});
    service.failLoadAll("preferences unreadable", c.withList);
    stopTunnel(turns);
    service.drain();
    EXPECT_EQ(stopped(service), c.expected) << "with list: " << c.withList;
    EXPECT_EQ(standardError.text(), "");
  }
}

TEST(StopTunnel, StopsTheTunnelOfTheConfigurationThatEarlierStartsShare) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  FakeVpnService service;
  TunnelTurns turns(service);
  LastStartFailure outcomes;
  home.writeSettings("{}");
  startTunnel(turns, outcomes);
  startTunnel(turns, outcomes);
  service.drain();
  stopTunnel(turns);
  service.drain();
  EXPECT_EQ(stopped(service), (Identifiers{"fake-1"}));
  EXPECT_EQ(standardError.text(), "");
}

TEST(StopTunnel, WaitsForAStartTakenBeforeIt) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  FakeVpnService service;
  TunnelTurns turns(service);
  LastStartFailure outcomes;
  home.writeSettings("{}");
  startTunnel(turns, outcomes);
  stopTunnel(turns);
  // The stop lists the configurations only once the start has saved, loaded and started its own.
  EXPECT_EQ(service.operations(), std::vector<std::string>{"loadAll"});
  service.drain();
  EXPECT_EQ(service.operations(), (std::vector<std::string>{"loadAll", "save", "load", "start", "loadAll", "stop"}));
  EXPECT_EQ(stopped(service), (Identifiers{"fake-1"}));
  EXPECT_EQ(standardError.text(), "");
}

}  // namespace
}  // namespace quilmare
