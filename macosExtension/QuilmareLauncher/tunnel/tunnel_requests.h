// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/error.h"
#include "tunnel/status_board.h"
#include "tunnel/tunnel_outcomes.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare {

// The tunnel requests of the control commands, from the moment they are
// taken to what the application is told of them: the worker that carries
// them out, what it keeps of their outcomes, and the board on which it posts
// the status for those who follow it. Wired together here, once, before any
// thread runs: the worker tells its service's changes to the outcomes and
// the board. The control thread takes the requests; everything they do
// beyond that happens on the worker's thread.
class TunnelRequests {
 public:
  // The worker chooses its service with `choose` at the first request.
  explicit TunnelRequests(TunnelWorker::ServiceChoice choose);
  TunnelRequests(const TunnelRequests&) = delete;
  TunnelRequests& operator=(const TunnelRequests&) = delete;

  // On the control thread, each as takeStart, takeStop and takeStatus
  // (tunnel/tunnel_start.h, tunnel/tunnel_stop.h, tunnel/tunnel_status.h)
  // describe them.
  Status takeStart();
  Status takeStop();
  StatusBoard::Posted takeStatus(std::chrono::steady_clock::time_point deadline);

  // The answers as the worker posts them, for the followers.
  StatusBoard& board() { return board_; }

  // After the last request was taken: as TunnelWorker::finish.
  std::size_t finish() { return worker_.finish(); }

 private:
  // Both outlive the worker, which tells them until it ends.
  TunnelOutcomes outcomes_;
  StatusBoard board_;
  TunnelWorker worker_;
};

}  // namespace quilmare
