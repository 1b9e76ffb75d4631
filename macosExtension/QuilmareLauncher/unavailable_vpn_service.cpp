// SPDX-License-Identifier: Apache-2.0
#include "unavailable_vpn_service.h"

#include <utility>

namespace quilmare {

namespace {

class UnavailableVpnService final : public VpnConfigurationService {
 public:
  explicit UnavailableVpnService(Error why) : why_(std::move(why)) {}

  // Nothing is reached, so nothing is known: every request fails at its
  // listing, which says why (a listing of nothing would tell a status
  // "invalid" and have a stop do nothing without a word).
  Result<VpnConfigurationList> loadAllFromPreferences() override { return why_; }
  Status saveToPreferences(TunnelProviderManager&) override { return why_; }
  Status loadFromPreferences(TunnelProviderManager&) override { return why_; }
  Status startVPNTunnel(const TunnelProviderManager&) override { return why_; }
  void stopVPNTunnel(const TunnelProviderManager&) override {}
  Result<VpnConnectionStatus> status(const TunnelProviderManager&) override { return why_; }
  // Its requests fail at once and leave nothing running.
  std::chrono::steady_clock::duration finishingTime() const override { return std::chrono::seconds(1); }

 private:
  const Error why_;
};

}  // namespace

std::unique_ptr<VpnConfigurationService> makeUnavailableVpnService(Error why) {
  return std::make_unique<UnavailableVpnService>(std::move(why));
}

}  // namespace quilmare
