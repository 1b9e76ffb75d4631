// SPDX-License-Identifier: Apache-2.0
#include "fake_vpn_service.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quilmare {

// Answers VPN service calls from in-memory tables that a test fills, and logs each one. The
// operations on configurations go through call(), which records the call before it picks the
// outcome, so failed and throwing calls are in the log too. One mutex guards the tables: the
// public methods lock it, and call() relies on its caller holding it. A status answer may move a
// queued step into statuses_ and pending_, from where takeEvents hands the changes over.
Status FakeVpnService::call(const std::string& operation, const TunnelProviderManager* object) {
  calls_.push_back({operation, object, object ? *object : TunnelProviderManager()});
  // An operation in both tables throws and never gives its error. The caller's lock_guard frees
  // the mutex as the exception leaves.
  if (throwing_.count(operation) != 0) throw std::bad_alloc();
  const auto failure = failures_.find(operation);
  if (failure == failures_.end()) return {};
  return Error(failure->second);
}

Result<VpnConfigurationList> FakeVpnService::loadAllFromPreferences() {
  const std::lock_guard lock(mutex_);
  Status outcome = call("loadAll", nullptr);
  // With incompleteListing_ set, the failure doesn't end the call: it travels inside the list,
  // next to the stored configurations.
  if (!outcome && !incompleteListing_) return outcome.error();
  return VpnConfigurationList{stored_, std::move(outcome)};
}

Status FakeVpnService::saveToPreferences(TunnelProviderManager& manager) {
  const std::lock_guard lock(mutex_);
  if (Status outcome = call("save", &manager); !outcome) return outcome.error();
  // The new identifier is written into the caller's object, so saving that object again finds its
  // entry and replaces it. A failed save has returned above and uses up no number.
  if (manager.identifier.empty()) manager.identifier = "fake-" + std::to_string(++saves_);
  const auto entry = std::find_if(stored_.begin(), stored_.end(), [&](const TunnelProviderManager& stored) {
    return stored.identifier == manager.identifier;
  });
  if (entry == stored_.end()) {
    stored_.push_back(manager);
  } else {
    *entry = manager;
  }
  return {};
}

Status FakeVpnService::loadFromPreferences(TunnelProviderManager& manager) {
  const std::lock_guard lock(mutex_);
  if (Status outcome = call("load", &manager); !outcome) return outcome.error();
  const auto entry = std::find_if(stored_.begin(), stored_.end(), [&](const TunnelProviderManager& stored) {
    return stored.identifier == manager.identifier;
  });
  if (entry == stored_.end()) return Error("no stored configuration \"" + manager.identifier + "\"");
  manager = *entry;
  return {};
}

Status FakeVpnService::startVPNTunnel(const TunnelProviderManager& manager) {
  const std::lock_guard lock(mutex_);
  if (Status outcome = call("start", &manager); !outcome) return outcome.error();
  return {};
}

void FakeVpnService::stopVPNTunnel(const TunnelProviderManager& manager) {
  const std::lock_guard lock(mutex_);
  (void)call("stop", &manager);
}

Result<VpnConnectionStatus> FakeVpnService::status(const TunnelProviderManager& manager) {
  const std::lock_guard lock(mutex_);
  if (Status outcome = call("status", &manager); !outcome) return outcome.error();
  // Only a status call that succeeds uses up a step. The step is a reference into the queue, so it
  // is popped last. Changes add up in pending_ until takeEvents: two steps with one ended entry
  // each leave two.
  if (auto steps = takenIn_.find(manager.identifier); steps != takenIn_.end() && !steps->second.empty()) {
    TakenIn& step = steps->second.front();
    statuses_[manager.identifier] = step.status;
    pending_.changed = pending_.changed || step.changes.changed;
    pending_.ended.insert(pending_.ended.end(), step.changes.ended.begin(), step.changes.ended.end());
    steps->second.pop_front();
  }
  const auto found = statuses_.find(manager.identifier);
  return found == statuses_.end() ? VpnConnectionStatus::disconnected : found->second;
}

ServiceChanges FakeVpnService::takeEvents() {
  const std::lock_guard lock(mutex_);
  // Leaves an empty value behind, so a second call gives nothing new.
  return std::exchange(pending_, {});
}

void FakeVpnService::takeInWhileAnswering(const std::string& identifier, std::vector<TakenIn> steps) {
  const std::lock_guard lock(mutex_);
  // Replaces steps still queued from an earlier call instead of adding to them.
  takenIn_[identifier].assign(steps.begin(), steps.end());
}

std::chrono::steady_clock::duration FakeVpnService::finishingTime() const { return std::chrono::seconds(1); }

void FakeVpnService::fail(const std::string& operation, std::optional<std::string> description, bool withList) {
  const std::lock_guard lock(mutex_);
  if (!description) {
    failures_.erase(operation);
    return;
  }
  failures_[operation] = std::move(*description);
  if (operation == "loadAll") incompleteListing_ = withList;
}

void FakeVpnService::throwIn(const std::string& operation) {
  const std::lock_guard lock(mutex_);
  throwing_.insert(operation);
}

void FakeVpnService::setStatus(const std::string& identifier, VpnConnectionStatus status) {
  const std::lock_guard lock(mutex_);
  statuses_[identifier] = status;
}

std::vector<FakeVpnService::Call> FakeVpnService::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeVpnService::operations() const {
  std::vector<std::string> operations;
  // calls() takes the lock itself; holding it here as well would lock a std::mutex twice on one
  // thread.
  for (const Call& call : calls()) operations.push_back(call.operation);
  return operations;
}

std::vector<TunnelProviderManager> FakeVpnService::stored() const {
  const std::lock_guard lock(mutex_);
  return stored_;
}

}  // namespace quilmare
