// SPDX-License-Identifier: Apache-2.0
#include "tunnel/last_start_failure.h"

#include <utility>

#include "platform/one_line.h"

namespace quilmare {

// Keeps just the highest failed and highest started numbers under one mutex; line() compares them
// to decide whether a failure is told.
std::uint64_t LastStartFailure::taken() {
  const std::lock_guard lock(mutex_);
  return ++lastTaken_;
}

void LastStartFailure::failed(std::uint64_t start, std::string_view line) {
  std::string kept = oneLine(line);
  const std::lock_guard lock(mutex_);
  // After 3 failed, a late failure of 2 changes nothing.
  if (start < lastFailed_) return;
  lastFailed_ = start;
  line_ = std::move(kept);
}

void LastStartFailure::started(std::uint64_t start) {
  const std::lock_guard lock(mutex_);
  if (start > lastStarted_) lastStarted_ = start;
}

std::optional<std::string> LastStartFailure::line() const {
  const std::lock_guard lock(mutex_);
  // Both are 0 before any outcome, so nothing is told.
  if (lastFailed_ <= lastStarted_) return std::nullopt;
  return line_;
}

}  // namespace quilmare
