// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/mutex.h"
#include "platform/vpn_configuration_service.h"
#include "platform/wakeup.h"

namespace quilmare {

// The status answer as the tunnel worker last told it, for the clients that
// follow it ("watch"): each answer the worker posts is numbered, so that a
// follower can tell whether it has seen the latest. The worker posts from its
// thread; the followers' thread waits on the board and reads it. The board
// owns what wakes the followers from its construction on, so nothing is set
// into it once threads run.
class StatusBoard {
 public:
  struct Posted {
    std::uint64_t number = 0;
    std::string answer;
  };

  // A follower of the board, for as long as it lives.
  class Following {
   public:
    explicit Following(StatusBoard& board) : board_(&board) { ++board.followers_; }
    Following(Following&& other) noexcept : board_(std::exchange(other.board_, nullptr)) {}
    Following& operator=(Following&& other) noexcept {
      std::swap(board_, other.board_);
      return *this;
    }
    ~Following() {
      if (board_ != nullptr) --board_->followers_;
    }

   private:
    StatusBoard* board_;
  };

  // A board that cannot have its wake-up can be posted to and read, but
  // not followed: see followable().
  StatusBoard();
  StatusBoard(const StatusBoard&) = delete;
  StatusBoard& operator=(const StatusBoard&) = delete;

  // On the worker's thread.

  // Whether anyone follows: only then does the worker tell answers of its own
  // accord.
  bool followed() const { return followers_.load() > 0; }

  // Posts `answer`; when it differs from the last and anyone follows, the
  // followers' thread is woken.
  Posted post(std::string answer);

  // On any thread.

  Posted latest() const;

  // On the followers' side.

  // Whether the board can wake a thread that waits on it; the error that kept
  // it from having its wake-up.
  Status followable() const;

  // Ends the current or the next waitForChange. Requires followable().
  void wakeFollowers() const;

  // The followers' thread waits here until an answer that differs from the
  // last is posted while anyone follows, it is woken, one of `events`'
  // descriptors is ready or their deadline has come (as Wakeup::wait).
  // Requires followable().
  bool waitForChange(ServiceEvents& events) const;

 private:
  std::atomic<int> followers_ = 0;
  // Made at construction and never replaced: read by every thread without a lock.
  const Result<Wakeup> wakeup_;
  mutable Mutex mutex_;
  Posted latest_ GUARDED_BY(mutex_);
};

}  // namespace quilmare
