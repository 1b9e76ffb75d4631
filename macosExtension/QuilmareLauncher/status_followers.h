// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/descriptor.h"
#include "tunnel/status_board.h"

namespace quilmare {

// The connections that follow the tunnel's status ("watch"), sent its
// answers on a thread of their own beside the control thread: each is sent,
// after its first answer, every answer `board` is posted that differs from
// the last it was given, each followed by an empty line. A follower that does
// not read is never waited for: an answer it has not begun to take is
// replaced by the latest, so it may miss steps but never the last state; one
// it has begun is finished first, so that every answer arrives whole. One
// that has left what it was sent unread for the stall bound (the bytes still
// queued on its connection, whether or not its buffer took them) is closed,
// so that followers that never read cannot hold every place. One that closes
// its end is let go. While nothing is to be sent or waits to be read, nothing
// wakes: the sending thread waits on the board.
class StatusFollowers {
 public:
  static constexpr std::size_t kMostFollowers = 16;

  // Followers of `board`, each closed once it has left what it was sent
  // unread for `stalledAfter`.
  StatusFollowers(StatusBoard& board, std::chrono::steady_clock::duration stalledAfter);
  StatusFollowers(const StatusFollowers&) = delete;
  StatusFollowers& operator=(const StatusFollowers&) = delete;
  // Closes every follower; see finish().
  ~StatusFollowers();

  // On the control thread: takes `connection` as a follower, sending it
  // `first` at once, its first answer; false, and `connection` left as it
  // was, when kMostFollowers follow already, the board cannot be followed or
  // the sending thread cannot be started.
  bool takeFollower(Descriptor& connection, const StatusBoard::Posted& first);

  // At the end: gives each follower what of its last answer it takes now,
  // and closes them all, which ends their streams.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quilmare
