// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace quilmare {

// What the application learns of its starts and of its tunnel, to tell with
// the tunnel's state: the failure of the last start taken that failed, until
// a start taken after it has had its tunnel started; and how a tunnel that
// was started ended by itself (it failed, its provider ended), until a later
// start is taken. Of the two, the one that came last is told. Starts are
// numbered as they are taken, so that an outcome that comes late (a start
// that fails at once for want of settings while an earlier one is still
// under way) is placed where its start was taken. Lines are kept as oneLine
// (platform/one_line.h) writes them, so that each is told as one line.
class TunnelOutcomes {
 public:
  // The number of the start taken now, above that of every start before.
  std::uint64_t taken();

  // Start `start` failed with `line`, its line on standard error without
  // its prefix (platform/standard_error.h) and the newline.
  void failed(std::uint64_t start, std::string_view line);

  // Start `start` has had its tunnel started.
  void started(std::uint64_t start);

  // The tunnel ended by itself, as `line` tells.
  void tunnelEnded(std::string_view line);

  // The line to tell, if any, holding no control character.
  std::optional<std::string> line() const;

 private:
  // Taken on the control thread, failed there (for want of settings) and on
  // the worker's thread, started, ended and told on the worker's.
  mutable Mutex mutex_;
  std::uint64_t lastTaken_ GUARDED_BY(mutex_) = 0;
  std::uint64_t lastFailed_ GUARDED_BY(mutex_) = 0;
  std::uint64_t lastStarted_ GUARDED_BY(mutex_) = 0;
  std::string failure_ GUARDED_BY(mutex_);
  // Which came last, the start's failure or the tunnel's end: each is
  // numbered when it comes.
  std::uint64_t events_ GUARDED_BY(mutex_) = 0;
  std::uint64_t failureEvent_ GUARDED_BY(mutex_) = 0;
  std::uint64_t endEvent_ GUARDED_BY(mutex_) = 0;
  // The start taken last when the tunnel ended; none ended yet.
  std::optional<std::uint64_t> endedAfter_ GUARDED_BY(mutex_);
  std::string end_ GUARDED_BY(mutex_);
};

}  // namespace quilmare
