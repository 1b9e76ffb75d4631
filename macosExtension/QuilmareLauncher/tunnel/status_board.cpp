// SPDX-License-Identifier: Apache-2.0
#include "tunnel/status_board.h"

#include <utility>

namespace quilmare {

StatusBoard::Posted StatusBoard::post(std::string answer) {
  Posted posted;
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    changed = answer != latest_.answer;
    if (changed) {
      latest_.answer = std::move(answer);
      ++latest_.number;
    }
    posted = latest_;
  }
  if (changed && told_) told_();
  return posted;
}

StatusBoard::Posted StatusBoard::latest() const {
  const std::lock_guard lock(mutex_);
  return latest_;
}

}  // namespace quilmare
