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
  // A text that needs no escaping is within kLineBound: the line is put
  // together on the stack.
  if (isOneLine(text)) {
    char line[kLauncherLinePrefix.size() + kLineBound + 1];
    std::memcpy(line, kLauncherLinePrefix.data(), kLauncherLinePrefix.size());
    std::memcpy(line + kLauncherLinePrefix.size(), text.data(), text.size());
    line[kLauncherLinePrefix.size() + text.size()] = '\n';
    return writeLine(std::string_view(line, kLauncherLinePrefix.size() + text.size() + 1));
  }
  try {
    writeLine(std::string(kLauncherLinePrefix) + oneLine(text) + "\n");
  } catch (const std::bad_alloc&) {
    // No memory for the escaped line: it is lost.
  }
}

}  // namespace quilmare
