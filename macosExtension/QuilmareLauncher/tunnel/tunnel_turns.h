#pragma once

#include <functional>

namespace quilmare {

// Tunnel requests, "start" and "stop" alike, are carried out in the order in
// which they were taken: each begins once the one before it has ended. So a
// start in quick succession finds the configuration that the one before saved
// instead of making one more, and a stop cannot overtake a start that is
// still saving.

// Runs `request` now when no request has the turn, otherwise once the turn
// passes to it. Every request ends with passTurn(), also when it fails.
void takeTurn(std::function<void()> request);

// The request that had the turn has ended, well or not: the next one begins.
void passTurn();

// Runs `step` of the request that has the turn; when even asking for it
// fails (no memory), the request ends there and passes the turn.
template <class Step>
void stepInTurn(Step step) {
  try {
    step();
  } catch (...) {
    passTurn();
  }
}

}  // namespace quilmare
