// SPDX-License-Identifier: Apache-2.0
#include "log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

// Writes headed lines to standard error and makes outside values fit for them. log splits its text
// at newlines, so a value must go through quoted first, which escapes them, to stay on one line.
void log(const std::string& text) {
  const std::string head = "nm-quilmare-service[" + std::to_string(::getpid()) + "]: ";
  std::string lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines += head + text.substr(start, end - start) + "\n";
    // For "a\nb\n" the last step makes start equal the size, so no empty third line follows.
    start = end + 1;
  }
  std::string::size_type written = 0;
  while (written < lines.size()) {
    const ssize_t n = ::write(STDERR_FILENO, lines.data() + written, lines.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::string::size_type>(n);
  }
}

std::string quoted(const std::string& text) {
  std::string shown = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      shown += '\\';
      shown += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "\"";
}
