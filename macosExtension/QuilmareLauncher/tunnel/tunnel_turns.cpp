#include "tunnel/tunnel_turns.h"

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
  // A stop waits only before a start: a stop taken drops the start waiting.
  std::optional<Request> waitingStop;
  std::optional<Request> waitingStart;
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
      std::optional<Request>& first = waitingStop ? waitingStop : waitingStart;
      if (closed || !first) {
        busy = false;
        return;
      }
      next = std::move(*first);
      first.reset();
      if (!held) continue;
      held->holds = true;
    }
    TunnelTurns::begin(std::move(held), next);
    return;
  }
}

TunnelTurns::TunnelTurns(VpnConfigurationService& service) : state_(std::make_shared<State>(service)) {}

TunnelTurns::~TunnelTurns() { (void)close(); }

void TunnelTurns::take(TunnelRequestKind kind, Request request) {
  auto held = std::make_shared<TunnelTurn::Held>(state_);
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    if (state_->busy) {
      if (kind == TunnelRequestKind::stop) {
        state_->waitingStart.reset();
        state_->waitingStop = std::move(request);
      } else {
        state_->waitingStart = std::move(request);
      }
      return;
    }
    state_->busy = true;
    held->holds = true;
  }
  begin(std::move(held), request);
}

std::size_t TunnelTurns::close() {
  const std::lock_guard lock(state_->mutex);
  state_->closed = true;
  const std::size_t open = (state_->busy ? 1 : 0) + (state_->waitingStop ? 1 : 0) + (state_->waitingStart ? 1 : 0);
  state_->waitingStop.reset();
  state_->waitingStart.reset();
  return open;
}

}  // namespace quilmare
