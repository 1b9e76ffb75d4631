// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The VPN configuration service for unit tests: keeps saved configurations in
// memory, records every call, and fails an operation when told to. Completions
// wait in a queue until a test calls drain(), which runs them on the fake's own
// thread, so each runs after the call that asked for it has returned.
class FakeVpnService final : public VpnConfigurationService {
 public:
  // One call as the service saw it.
  struct Call {
    std::string operation;                // "save", "load", "loadAll", "start", "stop", "status" or "finish"
    const TunnelProviderManager* object;  // the configuration passed; null for "loadAll"
    TunnelProviderManager manager;        // its properties at the call
  };

  FakeVpnService();
  // Completions still queued are dropped without running.
  ~FakeVpnService() override;

  // Saving a configuration never saved gives it the identifier "fake-<n>", n
  // counting saves from 1, and appends it; a saved one replaces its entry.
  void saveToPreferences(TunnelProviderManagerPtr manager, Completion completion) override;
  // Copies the stored entry into `manager`; an error when there is none.
  void loadFromPreferences(TunnelProviderManagerPtr manager, Completion completion) override;
  // Copies of the stored configurations, in the order first saved.
  void loadAllFromPreferences(LoadAllCompletion completion) override;
  Status startVPNTunnel(const TunnelProviderManager& manager) override;
  void stopVPNTunnel(const TunnelProviderManager& manager) override;
  // What setStatus set for the configuration's identifier; disconnected
  // until then. An error when told to fail.
  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override;
  // None: finishing drains.
  std::chrono::steady_clock::duration finishingTime() const override;
  // Records "finish" and drains; the deadline is not looked at.
  void finishRequests(std::chrono::steady_clock::time_point deadline) override;

  // From now on the operation fails with an error of `description`.
  void failSave(std::string description);
  void failLoad(std::string description);
  // None: starts succeed again.
  void failStart(std::optional<std::string> description);
  // From now on load-all gives an error of `description`, and the stored
  // configurations as well when `withList`.
  void failLoadAll(std::string description, bool withList);
  void failStatus(std::string description);

  // The state that status gives from now on for the configuration `identifier`.
  void setStatus(const std::string& identifier, VpnConnectionStatus status);

  // The next save, load or load-all is refused as a service refuses a request
  // it cannot queue: its completion runs at once, before the call returns, on
  // the caller's thread, with an error of `description`.
  void refuseNextRequest(std::string description);

  // Drops every queued completion without running it.
  void dropQueued();

  // Runs every queued completion, and those that they queue in turn, on the
  // fake's thread; returns when none is left.
  void drain();

  std::vector<Call> calls() const;
  // The operation of each call, in order.
  std::vector<std::string> operations() const;
  std::vector<TunnelProviderManager> stored() const;

 private:
  void record(std::string operation, const TunnelProviderManager* object);
  // The refusal for this request, if the next one is to be refused.
  std::optional<Error> refusal();
  void enqueue(std::function<void()> task);
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
  bool stopping_ = false;

  std::vector<Call> calls_;
  std::vector<TunnelProviderManager> stored_;
  int saves_ = 0;
  std::optional<std::string> saveFailure_;
  std::optional<std::string> loadFailure_;
  std::optional<std::string> startFailure_;
  std::optional<std::string> loadAllFailure_;
  bool loadAllFailureWithList_ = false;
  std::optional<std::string> refusal_;
  std::optional<std::string> statusFailure_;
  std::map<std::string, VpnConnectionStatus> statuses_;

  std::thread worker_;
};

}  // namespace quilmare
