// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_turns.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

namespace quilmare {

struct TunnelTurns::State : std::enable_shared_from_this<State> {
  explicit State(VpnConfigurationService& service) : service(service) {}

  // Gives the turn to the next request waiting, if any.
  void pass() noexcept;

  VpnConfigurationService& service;
  std::mutex mutex;
  bool busy = false;
  bool closed = false;
  struct Waiting {
    TunnelRequestKind kind;
    std::uint64_t ticket;
    Request request;
  };
  // In the order taken.
  std::deque<Waiting> waiting;
  std::uint64_t lastTicket = 0;
};

struct TunnelTurn::Held {
  explicit Held(std::shared_ptr<TunnelTurns::State> state) : state(std::move(state)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (holds) state->pass();
  }

  const std::shared_ptr<TunnelTurns::State> state;
  // Whether it holds the turn: it is made before the request is known to
  // get the turn rather than wait, so that getting it cannot fail.
  bool holds = false;
};

VpnConfigurationService& TunnelTurn::service() const { return held_->state->service; }

void TunnelTurns::begin(std::shared_ptr<TunnelTurn::Held> held, Request& request) noexcept {
  try {
    request(TunnelTurn(std::move(held)));
  } catch (...) {
    // No memory, most likely: the request ends here, its turn passing with it.
  }
}

void TunnelTurns::State::pass() noexcept {
  for (;;) {
    std::shared_ptr<TunnelTurn::Held> held;
    try {
      held = std::make_shared<TunnelTurn::Held>(shared_from_this());
    } catch (...) {
      // No memory to hand the turn on: the next request is dropped below.
    }
    Request next;
    {
      const std::lock_guard lock(mutex);
      if (closed || waiting.empty()) {
        busy = false;
        return;
      }
      next = std::move(waiting.front().request);
      waiting.pop_front();
      if (!held) continue;
      held->holds = true;
    }
    TunnelTurns::begin(std::move(held), next);
    return;
  }
}

TunnelTurns::TunnelTurns(VpnConfigurationService& service) : state_(std::make_shared<State>(service)) {}

TunnelTurns::~TunnelTurns() { (void)close(); }

std::uint64_t TunnelTurns::take(TunnelRequestKind kind, Request request) {
  auto held = std::make_shared<TunnelTurn::Held>(state_);
  // Dropped requests are destroyed outside the lock: what they hold may take
  // its own lock as it goes.
  std::deque<State::Waiting> dropped;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->closed) return 0;
    if (state_->busy) {
      std::deque<State::Waiting>& waiting = state_->waiting;
      if (kind != TunnelRequestKind::status) {
        // Only what waits after the last status can be made pointless.
        auto after = waiting.end();
        while (after != waiting.begin() && std::prev(after)->kind != TunnelRequestKind::status) --after;
        const auto pointless = [kind](const State::Waiting& w) {
          return w.kind == TunnelRequestKind::start || (kind == TunnelRequestKind::stop && w.kind == kind);
        };
        for (auto it = after; it != waiting.end();) {
          if (pointless(*it)) {
            dropped.push_back(std::move(*it));
            it = waiting.erase(it);
          } else {
            ++it;
          }
        }
      }
      const std::uint64_t ticket = ++state_->lastTicket;
      waiting.push_back({kind, ticket, std::move(request)});
      return ticket;
    }
    state_->busy = true;
    held->holds = true;
  }
  begin(std::move(held), request);
  return 0;
}

void TunnelTurns::withdraw(std::uint64_t ticket) {
  std::optional<State::Waiting> withdrawn;
  {
    const std::lock_guard lock(state_->mutex);
    std::deque<State::Waiting>& waiting = state_->waiting;
    const auto found = std::find_if(waiting.begin(), waiting.end(),
                                    [ticket](const State::Waiting& w) { return w.ticket == ticket; });
    if (ticket == 0 || found == waiting.end()) return;
    withdrawn = std::move(*found);
    waiting.erase(found);
  }
}

std::size_t TunnelTurns::close() {
  std::deque<State::Waiting> dropped;
  const std::lock_guard lock(state_->mutex);
  state_->closed = true;
  const std::size_t open = (state_->busy ? 1 : 0) + state_->waiting.size();
  dropped.swap(state_->waiting);
  return open;
}

}  // namespace quilmare
