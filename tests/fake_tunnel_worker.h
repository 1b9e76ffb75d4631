// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <future>
#include <memory>

#include "fake_vpn_service.h"
#include "tunnel/tunnel_outcomes.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare::test {

// A tunnel worker on a fake service that the test reads, and the starts'
// outcomes.
class FakeTunnelWorker {
 public:
  FakeTunnelWorker()
      : owned_(std::make_unique<FakeVpnService>()),
        service(*owned_),
        worker([this]() -> std::unique_ptr<VpnConfigurationService> { return std::move(owned_); }) {}

  // Returns once every request taken before has been carried out or dropped:
  // a status is never dropped, nor what waits before it.
  void settle() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> settled = done->get_future();
    (void)worker.take(TunnelRequestKind::status, [done](VpnConfigurationService&) { done->set_value(); });
    settled.wait();
  }

  // A request under way that holds the worker until it is released.
  class Held {
   public:
    ~Held() { release(); }
    void release() {
      if (!released_) release_.set_value();
      released_ = true;
    }

   private:
    friend class FakeTunnelWorker;
    std::promise<void> release_;
    bool released_ = false;
  };

  // Has the worker carry out a request that holds it until the returned one
  // is released; returns once it is under way.
  std::unique_ptr<Held> hold() {
    auto held = std::make_unique<Held>();
    auto begun = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = held->release_.get_future().share();
    (void)worker.take(TunnelRequestKind::status, [begun, released](VpnConfigurationService&) {
      begun->set_value();
      released.wait();
    });
    begun->get_future().wait();
    return held;
  }

 private:
  std::unique_ptr<FakeVpnService> owned_;

 public:
  FakeVpnService& service;
  TunnelOutcomes outcomes;
  TunnelWorker worker;
};

}  // namespace quilmare::test
