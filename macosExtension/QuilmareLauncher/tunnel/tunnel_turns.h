// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// Tunnel requests, "start", "stop" and "status" alike, are carried out one at
// a time in the order in which they were taken: each begins once the one
// before it has ended. So a start in quick succession finds the configuration
// that the one before saved instead of making one more, a stop cannot
// overtake a start that is still saving, and a status tells what the requests
// before it brought about.
//
// What waits is bounded by what it means. Every start gives the same
// configuration the settings of its moment and starts its tunnel afresh, so a
// start still waiting when a later start or a stop is taken has nothing left
// to do and is dropped; a stop waiting when a later stop is taken likewise.
// A status is never dropped by a later request (its client waits for the
// answer), and what waits before it is not dropped by what comes after it:
// it must answer after them. Its taker withdraws it once nobody waits for its
// answer, so no more statuses wait than clients do. Between two statuses, as
// after the last, at most one request of each kind waits.

enum class TunnelRequestKind { start, stop, status };

// The turn of the request that has it, and the service it works with. Copies
// share the turn: each completion of the request holds one, and when the last
// copy is destroyed, the request ended or dropped unrun at whichever step, the
// turn passes to the next request.
class TunnelTurn {
 public:
  VpnConfigurationService& service() const;

 private:
  friend class TunnelTurns;
  struct Held;
  explicit TunnelTurn(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

// The turns of the tunnel requests made on one service.
class TunnelTurns {
 public:
  // Begins with the turn; what it throws ends the request there.
  using Request = std::function<void(TunnelTurn)>;

  explicit TunnelTurns(VpnConfigurationService& service);
  TunnelTurns(const TunnelTurns&) = delete;
  TunnelTurns& operator=(const TunnelTurns&) = delete;
  // Closes; requests under way end on their own.
  ~TunnelTurns();

  // Begins `request` now when no request has the turn; otherwise it waits in
  // place of the waiting requests that it makes pointless. Gives the ticket
  // by which it can be withdrawn while it waits; 0 when it did not wait.
  std::uint64_t take(TunnelRequestKind kind, Request request);

  // Drops the request of `ticket` if it still waits; else does nothing.
  void withdraw(std::uint64_t ticket);

  // From now on no request begins, and those waiting are dropped. How many
  // requests were open: the one that has the turn, if any, and those waiting.
  std::size_t close();

 private:
  struct State;
  friend struct TunnelTurn::Held;
  // Begins `request` with the turn that `held` holds.
  static void begin(std::shared_ptr<TunnelTurn::Held> held, Request& request) noexcept;

  std::shared_ptr<State> state_;
};

}  // namespace quilmare
