#include "tunnel/tunnel_turns.h"

#include <deque>
#include <mutex>
#include <utility>

namespace quilmare {

namespace {

// The turns of every tunnel request of the process, on whichever service.
struct Turns {
  std::mutex mutex;
  bool busy = false;
  std::deque<std::function<void()>> waiting;
};

Turns& turns() {
  static Turns shared;
  return shared;
}

void begin(const std::function<void()>& request) { stepInTurn(request); }

}  // namespace

void takeTurn(std::function<void()> request) {
  Turns& state = turns();
  {
    const std::lock_guard lock(state.mutex);
    if (state.busy) {
      state.waiting.push_back(std::move(request));
      return;
    }
    state.busy = true;
  }
  begin(request);
}

void passTurn() {
  Turns& state = turns();
  std::function<void()> next;
  {
    const std::lock_guard lock(state.mutex);
    if (state.waiting.empty()) {
      state.busy = false;
      return;
    }
    next = std::move(state.waiting.front());
    state.waiting.pop_front();
  }
  begin(next);
}

}  // namespace quilmare
