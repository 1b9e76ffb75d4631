// SPDX-License-Identifier: Apache-2.0
// The active connections' view on a bus, as the service drives it, while
// another client activates and deactivates a connection of its own all day.
#include "platform/network_manager/module/network_manager_active_view.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "mock_network_manager.h"
#include "platform/network_manager/module/network_manager_bus.h"

namespace quilmare::test {
namespace {

// What the service does when the bus has something for it: takes in what
// was announced (all of it, once NetworkManager answered a round trip),
// reads what is to be asked and lets go of the events.
void takeIn(NetworkManagerActiveView& view, NetworkManagerBus& bus) {
  ASSERT_TRUE(bus.sync());
  (void)view.takeChanges(bus);
  const auto actives = view.current(bus);
  ASSERT_TRUE(actives) << actives.error().description();
  view.clearEvents();
}

TEST(NetworkManagerActiveViewOnTheBus, AThousandActivationsOfAnotherConnectionLeaveTheViewAsLarge) {
  PrivateBus bus;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  MockNetworkManager mock(bus, R"({"connections": [
    {"connection": {"id": "Wired", "uuid": "11111111-1111-4111-8111-111111111111", "type": "802-3-ethernet"}},
    {"connection": {"id": "Office", "uuid": "22222222-2222-4222-8222-222222222222", "type": "vpn"},
     "vpn": {"service-type": "org.example.other"}}]})");
  const auto profiles = mock.profiles();
  auto opened = NetworkManagerBus::open(std::chrono::seconds(5));
  ASSERT_TRUE(opened) << opened.error().description();
  NetworkManagerBus& watcher = **opened;
  NetworkManagerActiveView view;
  // One connection stays up throughout; the other comes and goes.
  (void)mock.activate(profiles.at(0));
  takeIn(view, watcher);
  std::map<int, std::size_t> remembered{{0, view.remembered()}};
  for (int activation = 1; activation <= 1000; ++activation) {
    const std::string active = mock.activate(profiles.at(1));
    takeIn(view, watcher);
    ASSERT_EQ(view.remembered(), 2u) << "activation " << activation;
    mock.deactivate(active);
    takeIn(view, watcher);
    if (activation == 100 || activation == 1000) remembered[activation] = view.remembered();
  }
  EXPECT_EQ(remembered, (std::map<int, std::size_t>{{0, 1}, {100, 1}, {1000, 1}}));
  const auto actives = view.current(watcher);
  ASSERT_TRUE(actives);
  ASSERT_EQ(actives->size(), 1u);
  EXPECT_EQ((*actives)[0].uuid, "11111111-1111-4111-8111-111111111111");
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace quilmare::test
