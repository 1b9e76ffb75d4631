// SPDX-License-Identifier: Apache-2.0
#include "status_followers.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/background.h"
#include "platform/mutex.h"
#include "platform/unix_socket.h"

namespace quilmare {

namespace {

using Clock = std::chrono::steady_clock;

struct Follower {
  Descriptor connection;
  StatusBoard::Following following;
  // The last answer it was given, its number on the board, and what of it
  // is still to be sent; once part of it is sent, the rest goes before any
  // later answer, so that no answer's head meets another's tail.
  std::string answer;
  std::uint64_t number;
  std::string pending;
  bool begun = false;
  // What the kernel held unread for it at the last look (in its own
  // measure, which counts each buffer's overhead too), and since when it has
  // read nothing of what waits for it.
  std::size_t unread = 0;
  Clock::time_point readSince = Clock::now();

  // Whether anything sent or to be sent waits for it to read.
  bool waitedFor() const { return unread > 0 || !pending.empty(); }
};

// Sends what `follower` takes now; false when it is to be let go (its end
// closed, the send failed).
bool sendPending(Follower& follower) {
  while (!follower.pending.empty()) {
    const Result<std::size_t> sent = sendWithoutWaiting(follower.connection.get(), follower.pending);
    if (!sent) return sent.error().systemCode() == EAGAIN || sent.error().systemCode() == EWOULDBLOCK;
    // Sent to one that had read all: the wait for it to read starts now.
    if (follower.unread == 0) follower.readSince = Clock::now();
    follower.pending.erase(0, *sent);
    follower.begun = !follower.pending.empty();
  }
  return true;
}

// Looks at how much of what it was sent `follower` has not read: less than
// at the last look, or nothing waiting, and it reads. With `afterSending`,
// only what the next look compares with is taken: what was just sent adds
// to it.
void lookAtUnread(Follower& follower, bool afterSending) {
  const Result<std::size_t> unread = unreadBytes(follower.connection.get());
  if (!unread) return;
  const bool reads = *unread < follower.unread || (*unread == 0 && follower.pending.empty());
  if (reads && !afterSending) follower.readSince = Clock::now();
  follower.unread = *unread;
}

// Gives `follower` the answer `latest` once what it is given now is sent
// whole, and sends what it takes; false when it is to be let go.
bool serve(Follower& follower, const StatusBoard::Posted& latest) {
  for (;;) {
    if (!follower.begun && latest.number > follower.number) {
      follower.number = latest.number;
      if (follower.answer != latest.answer) {
        follower.answer = latest.answer;
        follower.pending = latest.answer + "\n";
      }
    }
    if (!sendPending(follower)) return false;
    if (!follower.pending.empty() || follower.number >= latest.number) return true;
  }
}

}  // namespace

struct StatusFollowers::State {
  State(StatusBoard& board, Clock::duration stalledAfter) : board(board), stalledAfter(stalledAfter) {}

  // On the control thread.
  Status start() REQUIRES(mutex);
  // The sending thread.
  void sendAnswers() EXCLUDES(mutex);

  StatusBoard& board;
  const Clock::duration stalledAfter;
  Mutex mutex;
  // Set once, by takeFollower with `mutex` held; read without it by finish
  // once `finishing` is set, when nothing sets it any more.
  std::unique_ptr<BackgroundThread> thread;
  // Taken, not yet served.
  std::vector<Follower> arriving GUARDED_BY(mutex);
  // Those arriving and those served.
  std::size_t count GUARDED_BY(mutex) = 0;
  bool finishing GUARDED_BY(mutex) = false;
  // The sending thread's own.
  std::vector<Follower> followers;
};

Status StatusFollowers::State::start() {
  if (Status followable = board.followable(); !followable) return followable;
  Result<std::unique_ptr<BackgroundThread>> started = BackgroundThread::start([this] { sendAnswers(); });
  if (!started) return started.error();
  thread = std::move(*started);
  return {};
}

void StatusFollowers::State::sendAnswers() {
  for (;;) {
    bool last = false;
    {
      const MutexLock lock(mutex);
      for (Follower& follower : arriving) followers.push_back(std::move(follower));
      arriving.clear();
      last = finishing;
    }
    const StatusBoard::Posted latest = board.latest();
    // Let go: one whose end closed or whose send failed, one that has left
    // what it was sent unread for too long, and at the end each after its
    // last send.
    const std::size_t before = followers.size();
    std::erase_if(followers, [&](Follower& follower) {
      if (!follower.connection) return true;
      lookAtUnread(follower, false);
      if (!serve(follower, latest) || last) return true;
      lookAtUnread(follower, true);
      return follower.waitedFor() && Clock::now() - follower.readSince >= stalledAfter;
    });
    {
      const MutexLock lock(mutex);
      count -= before - followers.size();
    }
    if (last) return;

    ServiceEvents events;
    for (const Follower& follower : followers) {
      // A closed end is told whatever is asked for; room only matters when
      // something waits.
      const short wanted = follower.pending.empty() ? short{0} : short{POLLOUT};
      events.descriptors.push_back({follower.connection.get(), wanted});
      // Whether it reads what was taken is seen only by looking again.
      if (!follower.waitedFor()) continue;
      const Clock::time_point due = follower.readSince + stalledAfter;
      if (!events.deadline || due < *events.deadline) events.deadline = due;
    }
    (void)board.waitForChange(events);
    for (std::size_t i = 0; i < followers.size(); ++i) {
      if ((events.descriptors[i].ready & (POLLHUP | POLLERR | POLLNVAL)) != 0) followers[i].connection.reset();
    }
  }
}

StatusFollowers::StatusFollowers(StatusBoard& board, std::chrono::steady_clock::duration stalledAfter)
    : state_(std::make_unique<State>(board, stalledAfter)) {}

StatusFollowers::~StatusFollowers() { finish(); }

bool StatusFollowers::takeFollower(Descriptor& connection, const StatusBoard::Posted& first) {
  {
    const MutexLock lock(state_->mutex);
    if (state_->finishing || state_->count >= kMostFollowers) return false;
    if (!state_->thread) {
      if (Status started = state_->start(); !started) return false;
    }
    // Sent here, before any later answer can take its place: a new
    // connection's buffer takes a few dozen bytes whole.
    Follower follower{std::move(connection), StatusBoard::Following(state_->board), first.answer, first.number,
                      first.answer + "\n"};
    if (!sendPending(follower)) return true;
    state_->arriving.push_back(std::move(follower));
    ++state_->count;
  }
  state_->board.wakeFollowers();
  return true;
}

void StatusFollowers::finish() {
  {
    const MutexLock lock(state_->mutex);
    if (state_->finishing) return;
    state_->finishing = true;
  }
  if (!state_->thread) return;
  state_->board.wakeFollowers();
  state_->thread.reset();
}

}  // namespace quilmare
