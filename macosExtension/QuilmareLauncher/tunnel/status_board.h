// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace quilmare {

// The status answer as the tunnel worker last told it, for the clients that
// follow it ("watch"): each answer the worker posts is numbered, so that a
// follower can tell whether it has seen the latest. The worker posts from its
// thread; the followers' side reads from its own.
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

  // Whether anyone follows: only then does the worker tell answers of its own
  // accord.
  bool followed() const { return followers_.load() > 0; }

  // Posts `answer`; `onChange` is called when it differs from the last.
  Posted post(std::string answer);

  Posted latest() const;

  // Called, on the poster's thread, for each answer that differs from the
  // last; set once, before anyone follows.
  void onChange(std::function<void()> told) { told_ = std::move(told); }

 private:
  std::atomic<int> followers_ = 0;
  std::function<void()> told_;
  mutable std::mutex mutex_;
  Posted latest_;
};

}  // namespace quilmare
