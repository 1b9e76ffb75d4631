// SPDX-License-Identifier: Apache-2.0
#include "platform/one_line.h"

#include <algorithm>

namespace quilmare {

namespace {

bool isEscaped(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || c == '\\';
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    if (!isEscaped(c)) {
      line += c;
      continue;
    }
    line += '\\';
    switch (c) {
      case '\n':
        line += 'n';
        break;
      case '\r':
        line += 'r';
        break;
      case '\t':
        line += 't';
        break;
      case '\\':
        line += '\\';
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(c);
        line += 'x';
        line += kHex[byte >> 4];
        line += kHex[byte & 0xf];
      }
    }
  }
  return line;
}

bool isOneLine(std::string_view text) { return std::none_of(text.begin(), text.end(), isEscaped); }

}  // namespace quilmare
