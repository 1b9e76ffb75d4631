// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quilmare {

// What the application learns of its starts: the failure of the last start
// taken that failed, until a start taken after it has had its tunnel started.
// Starts are numbered as they are taken, so that an outcome that comes late
// (a start that fails at once for want of settings while an earlier one is
// still under way) is placed where its start was taken.
class LastStartFailure {
 public:
  // The number of the start taken now, above that of every start before.
  std::uint64_t taken();

  // Start `start` failed with `line`, its line on standard error without
  // "Quilmare Launcher: " and the newline; kept as oneLine
  // (platform/one_line.h) writes it, so that it is told as one line.
  void failed(std::uint64_t start, std::string_view line);

  // Start `start` has had its tunnel started.
  void started(std::uint64_t start);

  // The line of the failure to tell, if any, holding no control character.
  std::optional<std::string> line() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t lastTaken_ = 0;
  std::uint64_t lastFailed_ = 0;
  std::uint64_t lastStarted_ = 0;
  std::string line_;
};

}  // namespace quilmare
