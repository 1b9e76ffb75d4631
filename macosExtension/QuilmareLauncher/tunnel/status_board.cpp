// SPDX-License-Identifier: Apache-2.0
#include "tunnel/status_board.h"

#include <utility>

namespace quilmare {

StatusBoard::StatusBoard() : wakeup_(Wakeup::make()) {}

StatusBoard::Posted StatusBoard::post(std::string answer) {
  Posted posted;
  bool changed = false;
  {
    const MutexLock lock(mutex_);
    changed = answer != latest_.answer;
    if (changed) {
      latest_.answer = std::move(answer);
      ++latest_.number;
    }
    posted = latest_;
  }
  // A follower that comes after this look is woken by its own arrival, and
  // reads the latest then.
  if (changed && followed() && wakeup_) wakeup_->wake();
  return posted;
}

StatusBoard::Posted StatusBoard::latest() const {
  const MutexLock lock(mutex_);
  return latest_;
}

Status StatusBoard::followable() const {
  if (!wakeup_) return wakeup_.error();
  return {};
}

void StatusBoard::wakeFollowers() const { wakeup_->wake(); }

bool StatusBoard::waitForChange(ServiceEvents& events) const { return wakeup_->wait(events); }

}  // namespace quilmare
