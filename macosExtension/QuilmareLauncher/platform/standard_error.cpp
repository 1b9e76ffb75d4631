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
  // The prefix is part of the line that kLineBound bounds. A line within it
  // that needs no escaping is put together on the stack.
  const std::size_t length = kLauncherLinePrefix.size() + text.size();
  if (length <= kLineBound && isOneLine(text)) {
    char line[kLineBound + 1];
    std::memcpy(line, kLauncherLinePrefix.data(), kLauncherLinePrefix.size());
    std::memcpy(line + kLauncherLinePrefix.size(), text.data(), text.size());
    line[length] = '\n';
    return writeLine(std::string_view(line, length + 1));
  }
  try {
    std::string whole(kLauncherLinePrefix);
    whole += text;
    writeLine(oneLine(whole) + "\n");
  } catch (const std::bad_alloc&) {
    // No memory for the escaped line: it is lost.
  }
}

}  // namespace quilmare
