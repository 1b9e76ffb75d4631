// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/unavailable_vpn_service.h"

#include <utility>

#include "platform/serial_queue.h"

namespace quilmare {

namespace {

class UnavailableVpnService final : public VpnConfigurationService {
 public:
  explicit UnavailableVpnService(std::string why) : why_(std::move(why)) {}

  void saveToPreferences(TunnelProviderManagerPtr, Completion completion) override { fail(std::move(completion)); }
  void loadFromPreferences(TunnelProviderManagerPtr, Completion completion) override { fail(std::move(completion)); }
  // Nothing can be stored where nothing is reached: a start goes on to its
  // save, which says why, and a stop has nothing to stop.
  void loadAllFromPreferences(LoadAllCompletion completion) override {
    run([completion = std::move(completion)] {
      completion(std::vector<TunnelProviderManagerPtr>(), std::nullopt);
    });
  }
  Status startVPNTunnel(const TunnelProviderManager&) override { return Error(why_); }
  void stopVPNTunnel(const TunnelProviderManager&) override {}
  Result<VpnConnectionStatus> status(const TunnelProviderManager&) override { return Error(why_); }
  // Its requests fail at once.
  std::chrono::steady_clock::duration finishingTime() const override { return std::chrono::seconds(1); }
  void finishRequests(std::chrono::steady_clock::time_point deadline) override { (void)queue_.waitUntilIdle(deadline); }

 private:
  void fail(Completion completion) {
    run([completion = std::move(completion), why = why_] { completion(Error(why)); });
  }
  // On the queue's thread, or here when the queue cannot take it.
  void run(const std::function<void()>& job) {
    if (!queue_.submit(job)) job();
  }

  const std::string why_;
  SerialQueue queue_;
};

}  // namespace

std::unique_ptr<VpnConfigurationService> makeUnavailableVpnService(std::string why) {
  return std::make_unique<UnavailableVpnService>(std::move(why));
}

}  // namespace quilmare
