// SPDX-License-Identifier: Apache-2.0
#include "platform/standard_error.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/one_line.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

// Standard error is where failures are told: one of its own has nowhere to go.
void writeLine(std::string_view bytes) { (void)writeAll(STDERR_FILENO, bytes); }

}  // namespace

void writeLauncherLine(std::string_view text) noexcept {
  // The prefix is part of the line that kLineBound bounds. A line that needs
  // no escaping or cutting is put together on the stack.
  constexpr std::size_t kPrefix = kLauncherLinePrefix.size();
  if (kPrefix + text.size() <= kLineBound && isOneLine(text)) {
    char line[kLineBound + 1];
    std::memcpy(line, kLauncherLinePrefix.data(), kPrefix);
    std::memcpy(line + kPrefix, text.data(), text.size());
    line[kPrefix + text.size()] = '\n';
    return writeLine(std::string_view(line, kPrefix + text.size() + 1));
  }
  try {
    writeLine(oneLine(std::string(kLauncherLinePrefix).append(text)) + "\n");
  } catch (const std::bad_alloc&) {
    // No memory for the escaped line: it is lost.
  }
}

}  // namespace quilmare
