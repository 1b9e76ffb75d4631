// SPDX-License-Identifier: Apache-2.0
#include "platform/standard_error.h"

#include <unistd.h>

#include <new>
#include <string>

#include "platform/one_line.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

// Standard error is where failures are told: one of its own has nowhere to go.
void writeLine(std::string_view bytes) { (void)writeAll(STDERR_FILENO, bytes); }

}  // namespace

void writeErrorLine(std::string_view line) noexcept {
  const std::string_view text = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
  if (isOneLine(text) && text.size() < line.size()) return writeLine(line);
  try {
    writeLine(oneLine(text) + "\n");
  } catch (const std::bad_alloc&) {
    // No memory for the escaped line: it is lost.
  }
}

}  // namespace quilmare
