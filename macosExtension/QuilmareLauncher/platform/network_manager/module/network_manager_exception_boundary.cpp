// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_exception_boundary.h"

#include <exception>
#include <utility>

namespace quilmare {

namespace {

// Forwards calls to the service it owns and turns a thrown std::exception into an ordinary ending
// of that call. Calls that return a Result or a Status go through outcomeOf, which makes the
// exception their error; stopVPNTunnel and finishRequests just return, and the two event calls
// answer with an empty value. withoutExceptions is the way in: it takes over the given service,
// which from then on is reached through the wrapper alone.
class ExceptionBoundary final : public VpnConfigurationService {
 public:
  explicit ExceptionBoundary(std::unique_ptr<VpnConfigurationService> service) : service_(std::move(service)) {}

  Result<VpnConfigurationList> loadAllFromPreferences() override {
    return outcomeOf([&] { return service_->loadAllFromPreferences(); });
  }
  Status saveToPreferences(TunnelProviderManager& manager) override {
    return outcomeOf([&] { return service_->saveToPreferences(manager); });
  }
  Status loadFromPreferences(TunnelProviderManager& manager) override {
    return outcomeOf([&] { return service_->loadFromPreferences(manager); });
  }
  Status startVPNTunnel(const TunnelProviderManager& manager) override {
    return outcomeOf([&] { return service_->startVPNTunnel(manager); });
  }
  void stopVPNTunnel(const TunnelProviderManager& manager) override {
    try {
      service_->stopVPNTunnel(manager);
    } catch (const std::exception&) {
    }
  }
  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override {
    return outcomeOf([&] { return service_->status(manager); });
  }
  ServiceEvents events() override {
    try {
      return service_->events();
    } catch (const std::exception&) {
      // An empty ServiceEvents has no descriptors and no deadline, so this answer gives the caller
      // nothing to wait for.
      return {};
    }
  }
  ServiceChanges takeEvents() override {
    try {
      return service_->takeEvents();
    } catch (const std::exception&) {
      // The changes go untold; the next call tells the state.
      return {};
    }
  }
  std::chrono::steady_clock::duration finishingTime() const override { return service_->finishingTime(); }
  void finishRequests(std::chrono::steady_clock::time_point deadline) override {
    try {
      service_->finishRequests(deadline);
    } catch (const std::exception&) {
    }
  }

 private:
  // The return type is taken from the call itself, so one template serves the Result calls and the
  // Status calls, and the error from failedUnexpectedly converts to either. The lambdas may
  // capture by reference because they run before outcomeOf returns.
  template <class Call>
  static auto outcomeOf(Call&& call) -> decltype(call()) {
    try {
      return call();
    } catch (const std::exception& thrown) {
      return failedUnexpectedly(thrown);
    }
  }

  std::unique_ptr<VpnConfigurationService> service_;
};

}  // namespace

std::unique_ptr<VpnConfigurationService> withoutExceptions(std::unique_ptr<VpnConfigurationService> service) {
  return std::make_unique<ExceptionBoundary>(std::move(service));
}

}  // namespace quilmare
