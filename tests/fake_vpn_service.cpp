// SPDX-License-Identifier: Apache-2.0
#include "fake_vpn_service.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace quilmare {

FakeVpnService::FakeVpnService() : worker_([this] { work(); }) {}

FakeVpnService::~FakeVpnService() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // Dropped while the fake is whole: what they hold may ask it again.
  for (bool more = true; more;) {
    dropQueued();
    const std::lock_guard lock(mutex_);
    more = !queue_.empty();
  }
}

void FakeVpnService::saveToPreferences(TunnelProviderManagerPtr manager, Completion completion) {
  record("save", manager.get());
  if (std::optional<Error> refused = refusal()) return completion(std::move(refused));
  enqueue([this, manager, completion = std::move(completion)] {
    std::optional<Error> error;
    {
      const std::lock_guard lock(mutex_);
      if (saveFailure_) {
        error = Error(*saveFailure_);
      } else {
        if (manager->identifier.empty()) manager->identifier = "fake-" + std::to_string(++saves_);
        const auto entry = std::find_if(stored_.begin(), stored_.end(), [&](const TunnelProviderManager& stored) {
          return stored.identifier == manager->identifier;
        });
        if (entry == stored_.end()) {
          stored_.push_back(*manager);
        } else {
          *entry = *manager;
        }
      }
    }
    completion(std::move(error));
  });
}

void FakeVpnService::loadFromPreferences(TunnelProviderManagerPtr manager, Completion completion) {
  record("load", manager.get());
  if (std::optional<Error> refused = refusal()) return completion(std::move(refused));
  enqueue([this, manager, completion = std::move(completion)] {
    std::optional<Error> error;
    {
      const std::lock_guard lock(mutex_);
      const auto entry = std::find_if(stored_.begin(), stored_.end(), [&](const TunnelProviderManager& stored) {
        return stored.identifier == manager->identifier;
      });
      if (loadFailure_) {
        error = Error(*loadFailure_);
      } else if (entry == stored_.end()) {
        error = Error("no stored configuration \"" + manager->identifier + "\"");
      } else {
        *manager = *entry;
      }
    }
    completion(std::move(error));
  });
}

void FakeVpnService::loadAllFromPreferences(LoadAllCompletion completion) {
  record("loadAll", nullptr);
  if (std::optional<Error> refused = refusal()) return completion(std::nullopt, std::move(refused));
  enqueue([this, completion = std::move(completion)] {
    std::optional<std::vector<TunnelProviderManagerPtr>> managers;
    std::optional<Error> error;
    {
      const std::lock_guard lock(mutex_);
      if (loadAllFailure_) error = Error(*loadAllFailure_);
      if (!loadAllFailure_ || loadAllFailureWithList_) {
        managers.emplace();
        for (const TunnelProviderManager& stored : stored_) {
          managers->push_back(std::make_shared<TunnelProviderManager>(stored));
        }
      }
    }
    completion(std::move(managers), std::move(error));
  });
}

Status FakeVpnService::startVPNTunnel(const TunnelProviderManager& manager) {
  record("start", &manager);
  const std::lock_guard lock(mutex_);
  if (startFailure_) return Error(*startFailure_);
  return {};
}

void FakeVpnService::stopVPNTunnel(const TunnelProviderManager& manager) { record("stop", &manager); }

Result<VpnConnectionStatus> FakeVpnService::status(const TunnelProviderManager& manager) {
  record("status", &manager);
  const std::lock_guard lock(mutex_);
  if (statusFailure_) return Error(*statusFailure_);
  const auto found = statuses_.find(manager.identifier);
  return found == statuses_.end() ? VpnConnectionStatus::disconnected : found->second;
}

void FakeVpnService::failStatus(std::string description) {
  const std::lock_guard lock(mutex_);
  statusFailure_ = std::move(description);
}

void FakeVpnService::setStatus(const std::string& identifier, VpnConnectionStatus status) {
  const std::lock_guard lock(mutex_);
  statuses_[identifier] = status;
}

std::chrono::steady_clock::duration FakeVpnService::finishingTime() const {
  return std::chrono::steady_clock::duration::zero();
}

void FakeVpnService::finishRequests(std::chrono::steady_clock::time_point) {
  record("finish", nullptr);
  drain();
}

void FakeVpnService::failSave(std::string description) {
  const std::lock_guard lock(mutex_);
  saveFailure_ = std::move(description);
}

void FakeVpnService::failLoad(std::string description) {
  const std::lock_guard lock(mutex_);
  loadFailure_ = std::move(description);
}

void FakeVpnService::failStart(std::optional<std::string> description) {
  const std::lock_guard lock(mutex_);
  startFailure_ = std::move(description);
}

void FakeVpnService::failLoadAll(std::string description, bool withList) {
  const std::lock_guard lock(mutex_);
  loadAllFailure_ = std::move(description);
  loadAllFailureWithList_ = withList;
}

void FakeVpnService::refuseNextRequest(std::string description) {
  const std::lock_guard lock(mutex_);
  refusal_ = std::move(description);
}

void FakeVpnService::dropQueued() {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // Outside the lock: what the completions hold may ask the fake again as it goes.
  dropped.clear();
}

std::optional<Error> FakeVpnService::refusal() {
  const std::lock_guard lock(mutex_);
  if (!refusal_) return std::nullopt;
  Error refused(std::move(*refusal_));
  refusal_.reset();
  return refused;
}

void FakeVpnService::drain() {
  std::unique_lock lock(mutex_);
  draining_ = true;
  wake_.notify_all();
  drained_.wait(lock, [this] { return !draining_; });
}

std::vector<FakeVpnService::Call> FakeVpnService::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeVpnService::operations() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> operations;
  for (const Call& call : calls_) operations.push_back(call.operation);
  return operations;
}

std::vector<TunnelProviderManager> FakeVpnService::stored() const {
  const std::lock_guard lock(mutex_);
  return stored_;
}

void FakeVpnService::record(std::string operation, const TunnelProviderManager* object) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(Call{std::move(operation), object, object ? *object : TunnelProviderManager{}});
}

void FakeVpnService::enqueue(std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

void FakeVpnService::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || draining_; });
    if (stopping_) return;
    if (queue_.empty()) {
      draining_ = false;
      drained_.notify_all();
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // Released before the lock is taken again: what it held may ask the fake again.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace quilmare
