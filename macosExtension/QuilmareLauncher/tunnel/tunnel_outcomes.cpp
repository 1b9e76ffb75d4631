// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_outcomes.h"

#include <utility>

#include "platform/one_line.h"

namespace quilmare {

// Numbers starts and events under one mutex, so that line() can choose between a failure and a
// tunnel's end by comparing counters.
std::uint64_t TunnelOutcomes::taken() {
  const MutexLock lock(mutex_);
  return ++lastTaken_;
}

void TunnelOutcomes::failed(std::uint64_t start, std::string_view line) {
  std::string kept = oneLine(line);
  const MutexLock lock(mutex_);
  // A late failure of start 1 is dropped once start 2 has failed.
  if (start < lastFailed_) return;
  lastFailed_ = start;
  failure_ = std::move(kept);
  failureEvent_ = ++events_;
}

void TunnelOutcomes::started(std::uint64_t start) {
  const MutexLock lock(mutex_);
  if (start > lastStarted_) lastStarted_ = start;
}

void TunnelOutcomes::tunnelEnded(std::string_view line) {
  std::string kept = oneLine(line);
  const MutexLock lock(mutex_);
  end_ = std::move(kept);
  endedAfter_ = lastTaken_;
  endEvent_ = ++events_;
}

std::optional<std::string> TunnelOutcomes::line() const {
  const MutexLock lock(mutex_);
  const bool startFailure = lastFailed_ > lastStarted_;
  // An empty endedAfter_ equals no number, so this is false until a tunnel ends, and again once
  // another start is taken.
  const bool tunnelEnd = endedAfter_ == lastTaken_;
  if (startFailure && (!tunnelEnd || failureEvent_ > endEvent_)) return failure_;
  if (tunnelEnd) return end_;
  return std::nullopt;
}

}  // namespace quilmare
