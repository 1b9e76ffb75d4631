// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The VPN configuration service for unit tests: keeps saved configurations in
// memory, records every call, and gives each operation the outcome that its
// table holds, success until told otherwise. Called on the tunnel worker and
// read by the test, so each call is whole when the test reads it.
class FakeVpnService final : public VpnConfigurationService {
 public:
  // One call as the service saw it.
  struct Call {
    std::string operation;                // "save", "load", "loadAll", "start", "stop" or "status"
    const TunnelProviderManager* object;  // the configuration passed; null for "loadAll"
    TunnelProviderManager manager;        // its properties at the call
  };

  // Copies of the stored configurations, in the order first saved; the list
  // is incomplete when told to be.
  Result<VpnConfigurationList> loadAllFromPreferences() override;
  // Saving a configuration never saved gives it the identifier "fake-<n>", n
  // counting saves from 1, and appends it; a saved one replaces its entry.
  Status saveToPreferences(TunnelProviderManager& manager) override;
  // Copies the stored entry into `manager`; an error when there is none.
  Status loadFromPreferences(TunnelProviderManager& manager) override;
  Status startVPNTunnel(const TunnelProviderManager& manager) override;
  void stopVPNTunnel(const TunnelProviderManager& manager) override;
  // What setStatus set for the configuration's identifier; disconnected
  // until then.
  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override;
  // What the last status call took in, once.
  ServiceChanges takeEvents() override;
  std::chrono::steady_clock::duration finishingTime() const override;

  // What a status call takes in, as an answer may take in what a daemon
  // announced: from that call on, status gives `status`, and the next
  // takeEvents gives `changes`.
  struct TakenIn {
    VpnConnectionStatus status;
    ServiceChanges changes;
  };
  // Each of the next status calls for the configuration `identifier` takes
  // in one of `steps`, in order.
  void takeInWhileAnswering(const std::string& identifier, std::vector<TakenIn> steps);

  // From now on `operation` ("loadAll", "save", "load", "start" or "status")
  // fails with an error of `description`; "loadAll" with `withList` gives
  // the stored configurations as an incomplete list instead. None: it
  // succeeds again.
  void fail(const std::string& operation, std::optional<std::string> description, bool withList = false);

  // From now on `operation` throws std::bad_alloc, as a call that finds no
  // memory does.
  void throwIn(const std::string& operation);

  // The state that status gives from now on for the configuration `identifier`.
  void setStatus(const std::string& identifier, VpnConnectionStatus status);

  std::vector<Call> calls() const;
  // The operation of each call, in order.
  std::vector<std::string> operations() const;
  std::vector<TunnelProviderManager> stored() const;

 private:
  // Records the call; its failure, when it is to fail.
  Status call(const std::string& operation, const TunnelProviderManager* object);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<TunnelProviderManager> stored_;
  int saves_ = 0;
  std::map<std::string, std::string> failures_;
  std::set<std::string> throwing_;
  bool incompleteListing_ = false;
  std::map<std::string, VpnConnectionStatus> statuses_;
  std::map<std::string, std::deque<TakenIn>> takenIn_;
  ServiceChanges pending_;
};

}  // namespace quilmare
