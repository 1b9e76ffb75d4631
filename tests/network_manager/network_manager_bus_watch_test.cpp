// SPDX-License-Identifier: Apache-2.0
// Watching NetworkManager's announcements on a bus that refuses some of the
// match rules: a watch that could not be had is not taken for one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "mock_network_manager.h"
#include "platform/network_manager/module/network_manager_bus.h"

namespace quilmare::test {
namespace {

TEST(NetworkManagerBusWatch, AWatchRefusedPartWayFailsAgainUntilItIsHadWhole) {
  // Room for the first few of its rules only.
  PrivateBus bus(3);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  auto opened = NetworkManagerBus::open(std::chrono::seconds(5));
  ASSERT_TRUE(opened) << opened.error().description();
  NetworkManagerBus& watcher = **opened;
  for (const char* attempt : {"first", "again"}) {
    SCOPED_TRACE(attempt);
    const Status watched = watcher.watch();
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error().operation(), "AddMatch");
    EXPECT_EQ(watched.error().name(), "org.freedesktop.DBus.Error.LimitsExceeded");
  }
  EXPECT_FALSE(watcher.closed());
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace quilmare::test
