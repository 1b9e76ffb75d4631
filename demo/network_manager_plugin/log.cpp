// SPDX-License-Identifier: Apache-2.0
#include "log.h"

#include <unistd.h>

#include <cerrno>

void log(const std::string& text) {
  const std::string head = "nm-quilmare-service[" + std::to_string(::getpid()) + "]: ";
  std::string lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines += head + text.substr(start, end - start) + "\n";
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
