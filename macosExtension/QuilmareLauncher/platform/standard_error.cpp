// SPDX-License-Identifier: Apache-2.0
#include "platform/standard_error.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/one_line.h"

namespace quilmare {

namespace {

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void writeErrorLine(std::string_view line) noexcept {
  const std::string_view text = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
  if (isOneLine(text) && text.size() < line.size()) return writeAll(line);
  try {
    writeAll(oneLine(text) + "\n");
  } catch (...) {
    // No memory for the escaped line: it is lost.
  }
}

}  // namespace quilmare
