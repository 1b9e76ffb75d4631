// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_exception_boundary.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace quilmare {
namespace {

// A service each of whose calls throws what it was made with, counting them.
class ThrowingService final : public VpnConfigurationService {
 public:
  explicit ThrowingService(int& calls, bool noMemory) : calls_(calls), noMemory_(noMemory) {}
  Result<VpnConfigurationList> loadAllFromPreferences() override { fail(); }
  Status saveToPreferences(TunnelProviderManager&) override { fail(); }
  Status loadFromPreferences(TunnelProviderManager&) override { fail(); }
  Status startVPNTunnel(const TunnelProviderManager&) override { fail(); }
  void stopVPNTunnel(const TunnelProviderManager&) override { fail(); }
  Result<VpnConnectionStatus> status(const TunnelProviderManager&) override { fail(); }
  ServiceEvents events() override { fail(); }
  ServiceChanges takeEvents() override { fail(); }
  std::chrono::steady_clock::duration finishingTime() const override { return std::chrono::seconds(20); }
  void finishRequests(std::chrono::steady_clock::time_point) override { fail(); }

 private:
  // Declared noreturn so that the overrides which return a value need no return statement after
  // it. The count goes up before the throw, so a call that throws is still counted.
  [[noreturn]] void fail() {
    ++calls_;
    if (noMemory_) throw std::bad_alloc();
    throw std::length_error("basic_string::_M_create");
  }
  // A reference to the test's own counter, since the service itself is moved into the wrapper and
  // out of the test's reach. The counter must outlive the service.
  int& calls_;
  bool noMemory_;
};

TEST(NetworkManagerExceptionBoundary, WhatACallThrowsEndsThatCallAsTheLauncherEndsARequest) {
  for (const bool noMemory : {true, false}) {
    SCOPED_TRACE(noMemory ? "no memory" : "another exception");
    // A bad_alloc is to be told as "out of memory", while another exception is told by its own
    // what() text.
    const std::string expected = noMemory ? "out of memory" : "basic_string::_M_create";
    int calls = 0;
    auto service = withoutExceptions(std::make_unique<ThrowingService>(calls, noMemory));
    TunnelProviderManager manager;
    const auto listed = service->loadAllFromPreferences();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().description(), expected);
    // The braced list makes the three calls before the loop body first runs, so all of them are
    // counted even if an assertion ends the test early in the loop.
    for (const Status& status : {service->saveToPreferences(manager), service->loadFromPreferences(manager),
                                 service->startVPNTunnel(manager)}) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().description(), expected);
    }
    const auto state = service->status(manager);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().description(), expected);
    service->stopVPNTunnel(manager);
    const ServiceEvents events = service->events();
    // The calls without an outcome have no error to show: they must return normally, the event
    // calls with empty values.
    EXPECT_TRUE(events.descriptors.empty());
    EXPECT_FALSE(events.deadline);
    const ServiceChanges changes = service->takeEvents();
    EXPECT_FALSE(changes.changed);
    EXPECT_TRUE(changes.ended.empty());
    service->finishRequests(std::chrono::steady_clock::now());
    EXPECT_EQ(service->finishingTime(), std::chrono::seconds(20));
    // One listing, three calls in the braced list, then status, stopVPNTunnel, events, takeEvents
    // and finishRequests make 9: each reached the service once, with no retry and none left out.
    // finishingTime neither throws nor counts.
    EXPECT_EQ(calls, 9);
  }
}

}  // namespace
}  // namespace quilmare
