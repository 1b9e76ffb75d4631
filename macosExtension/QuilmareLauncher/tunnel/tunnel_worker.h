// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// Tunnel requests, "start", "stop" and "status" alike, are carried out one at
// a time by the tunnel worker, a thread of their own, in the order in which
// they were taken: each begins once the one before it has ended. So a start
// in quick succession finds the configuration that the one before saved
// instead of making one more, a stop cannot overtake a start that is still
// saving, and a status tells what the requests before it brought about. The
// worker owns the service: it chooses it before the first request, and only
// the worker calls it.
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
//
// Between requests the worker waits on what the service waits for (its
// events), so that the service takes in what it is told as it comes.

enum class TunnelRequestKind { start, stop, status };

class TunnelWorker {
 public:
  // A request's work, done on the worker's thread with the service.
  using Request = std::function<void(VpnConfigurationService&)>;
  // Chooses the service; called once, on the worker's thread.
  using ServiceChoice = std::function<std::unique_ptr<VpnConfigurationService>()>;
  // Told, on the worker's thread, what the service took in after each
  // request (`changed` then holds) and of each of its events that changed
  // something.
  using ChangeHandler = std::function<void(VpnConfigurationService&, const ServiceChanges&)>;

  // The worker's thread starts with the first request taken, so that a
  // launcher that is given no command chooses no service.
  explicit TunnelWorker(ServiceChoice choose, ChangeHandler changed = {});
  TunnelWorker(const TunnelWorker&) = delete;
  TunnelWorker& operator=(const TunnelWorker&) = delete;
  // Drops what waits, lets the request under way end and ends the thread.
  ~TunnelWorker();

  // On the thread that takes the requests (the control thread): takes
  // `request` in place of the waiting requests that it makes pointless.
  // Gives the ticket by which it can be withdrawn while it waits; an error
  // when the worker's thread cannot be started, and the request is dropped.
  Result<std::uint64_t> take(TunnelRequestKind kind, Request request);

  // On the thread that takes the requests: drops the request of `ticket` if
  // it still waits; else does nothing.
  void withdraw(std::uint64_t ticket);

  // After the last request was taken: carries out those taken and lets the
  // service finish what they set going, for at most the service's finishing
  // time, and from then on takes none. How many requests were still open
  // then (the one under way, if any, and those waiting): they are dropped.
  std::size_t finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quilmare
