// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/background.h"
#include "platform/mutex.h"
#include "platform/wakeup.h"

namespace quilmare {

struct TunnelWorker::State {
  struct Waiting {
    TunnelRequestKind kind;
    std::uint64_t ticket;
    Request request;
    // Taken while nothing was under way or waiting: it has begun, as far
    // as later requests go, and nothing drops it.
    bool begun;
  };

  State(ServiceChoice choose, ChangeHandler changed) : choose(std::move(choose)), changed(std::move(changed)) {}

  // On the thread that takes the first request: starts the worker's thread.
  Status start() REQUIRES(mutex);
  // The worker's thread.
  void run() EXCLUDES(mutex);
  // Moves the waiting requests that a request of `kind` makes pointless to `dropped`.
  void dropPointless(TunnelRequestKind kind, std::deque<Waiting>& dropped) REQUIRES(mutex);

  // On the worker's thread: hands what the service took in to the change handler.
  void tell(VpnConfigurationService& service, ServiceChanges changes);

  // Set at construction, used by the worker's thread alone.
  const ServiceChoice choose;
  const ChangeHandler changed;
  Mutex mutex;
  // Told when the service is chosen and when finishing is done.
  std::condition_variable stateChanged;
  // Made once, with `mutex` held, before the worker's thread starts, and
  // never replaced: woken without the lock from then on.
  std::optional<Wakeup> wakeup;
  // Set once, with `mutex` held; reset by the destructor alone, once
  // `closed` is set.
  std::unique_ptr<BackgroundThread> thread;
  bool chosen GUARDED_BY(mutex) = false;
  bool busy GUARDED_BY(mutex) = false;
  bool finishing GUARDED_BY(mutex) = false;
  bool done GUARDED_BY(mutex) = false;
  bool closed GUARDED_BY(mutex) = false;
  std::chrono::steady_clock::duration finishingTime GUARDED_BY(mutex) = {};
  std::chrono::steady_clock::time_point deadline GUARDED_BY(mutex);
  // In the order taken.
  std::deque<Waiting> waiting GUARDED_BY(mutex);
  std::uint64_t lastTicket GUARDED_BY(mutex) = 0;
};

namespace {

// Carries out `request`. One that throws (no memory, most likely) ends there,
// and the worker goes on with the next.
void carryOut(const TunnelWorker::Request& request, VpnConfigurationService& service) {
  try {
    request(service);
  } catch (const std::exception&) {
  }
}

}  // namespace

Status TunnelWorker::State::start() {
  if (!wakeup) {
    Result<Wakeup> made = Wakeup::make();
    if (!made) return made.error();
    wakeup.emplace(std::move(*made));
  }
  Result<std::unique_ptr<BackgroundThread>> started = BackgroundThread::start([this] { run(); });
  if (!started) return started.error();
  thread = std::move(*started);
  return {};
}

void TunnelWorker::State::run() {
  std::unique_ptr<VpnConfigurationService> service;
  try {
    service = choose();
  } catch (const std::exception&) {
    // No memory to choose one: every request is dropped unrun.
  }
  {
    const MutexLock lock(mutex);
    chosen = true;
    if (service) finishingTime = service->finishingTime();
  }
  stateChanged.notify_all();
  for (;;) {
    Request request;
    // Once finishing, until when the service may finish what was set going.
    std::optional<std::chrono::steady_clock::time_point> finishBy;
    {
      const MutexLock lock(mutex);
      if (closed) return;
      if (!waiting.empty()) {
        request = std::move(waiting.front().request);
        waiting.pop_front();
        busy = true;
      } else if (finishing) {
        finishBy = deadline;
      }
    }
    if (request) {
      if (service) carryOut(request, *service);
      // What the request holds is released before the next begins.
      request = nullptr;
      if (service) {
        ServiceChanges changes = service->takeEvents();
        changes.changed = true;
        tell(*service, std::move(changes));
      }
      const MutexLock lock(mutex);
      busy = false;
      continue;
    }
    if (finishBy) {
      if (service) service->finishRequests(*finishBy);
      MutexLock lock(mutex);
      done = true;
      stateChanged.notify_all();
      while (!closed) lock.wait(stateChanged);
      return;
    }
    ServiceEvents events = service ? service->events() : ServiceEvents{};
    if (wakeup->wait(events) && service) {
      ServiceChanges changes = service->takeEvents();
      if (changes.changed || !changes.ended.empty()) tell(*service, std::move(changes));
    }
  }
}

void TunnelWorker::State::tell(VpnConfigurationService& service, ServiceChanges changes) {
  if (!changed) return;
  try {
    changed(service, changes);
  } catch (const std::exception&) {
    // No memory, most likely: this change goes untold; the next tells the state.
  }
}

void TunnelWorker::State::dropPointless(TunnelRequestKind kind, std::deque<Waiting>& dropped) {
  if (kind == TunnelRequestKind::status) return;
  // Only what waits after the last status can be made pointless.
  auto after = waiting.end();
  while (after != waiting.begin() && std::prev(after)->kind != TunnelRequestKind::status) --after;
  const auto pointless = [kind](const Waiting& w) {
    return w.kind == TunnelRequestKind::start || (kind == TunnelRequestKind::stop && w.kind == kind);
  };
  for (auto it = after; it != waiting.end();) {
    if (!it->begun && pointless(*it)) {
      dropped.push_back(std::move(*it));
      it = waiting.erase(it);
    } else {
      ++it;
    }
  }
}

TunnelWorker::TunnelWorker(ServiceChoice choose, ChangeHandler changed)
    : state_(std::make_unique<State>(std::move(choose), std::move(changed))) {}

TunnelWorker::~TunnelWorker() {
  std::deque<State::Waiting> dropped;
  {
    const MutexLock lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->waiting);
    if (state_->wakeup) state_->wakeup->wake();
  }
  state_->stateChanged.notify_all();
  state_->thread.reset();
}

Result<std::uint64_t> TunnelWorker::take(TunnelRequestKind kind, Request request) {
  // Dropped requests are destroyed outside the lock: what they hold may take
  // its own lock as it goes.
  std::deque<State::Waiting> dropped;
  std::uint64_t ticket = 0;
  {
    const MutexLock lock(state_->mutex);
    if (state_->closed || state_->finishing) return Error("the tunnel worker takes no more requests");
    if (!state_->thread) {
      if (Status started = state_->start(); !started) return started.error();
    }
    const bool begun = !state_->busy && state_->waiting.empty();
    state_->dropPointless(kind, dropped);
    ticket = ++state_->lastTicket;
    state_->waiting.push_back({kind, ticket, std::move(request), begun});
  }
  // Woken once the lock is free: a worker woken under it would only wait for
  // it, two more switches between the threads for every request.
  state_->wakeup->wake();
  return ticket;
}

void TunnelWorker::withdraw(std::uint64_t ticket) {
  std::optional<State::Waiting> withdrawn;
  const MutexLock lock(state_->mutex);
  std::deque<State::Waiting>& waiting = state_->waiting;
  const auto found = std::find_if(waiting.begin(), waiting.end(),
                                  [ticket](const State::Waiting& w) { return w.ticket == ticket && !w.begun; });
  if (found == waiting.end()) return;
  withdrawn = std::move(*found);
  waiting.erase(found);
}

std::size_t TunnelWorker::finish() {
  MutexLock lock(state_->mutex);
  if (!state_->thread) {
    state_->closed = true;
    return 0;
  }
  // The finishing time is the chosen service's; a choice under way takes at
  // most one bounded check.
  while (!state_->chosen) lock.wait(state_->stateChanged);
  state_->deadline = std::chrono::steady_clock::now() + state_->finishingTime;
  state_->finishing = true;
  state_->wakeup->wake();
  while (!state_->done) {
    if (!lock.waitUntil(state_->stateChanged, state_->deadline)) break;
  }
  if (state_->done) return 0;
  return (state_->busy ? 1 : 0) + state_->waiting.size();
}

}  // namespace quilmare
