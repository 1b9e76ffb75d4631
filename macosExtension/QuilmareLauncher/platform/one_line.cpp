// SPDX-License-Identifier: Apache-2.0
#include "platform/one_line.h"

#include <cstdint>

namespace quilmare {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` that is
// kept as it is, or 0 when its first byte is to be escaped: a control
// character, a backslash, or a byte that begins no valid sequence (stray
// continuation bytes, overlong forms, surrogates, beyond U+10FFFF, cut short).
std::size_t keptSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return first < 0x20 || first == 0x7f || first == '\\' ? 0 : 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
    code = first & 0x1f;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    code = first & 0x0f;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    code = first & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3f);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  const bool c1Control = code >= 0x80 && code <= 0x9f;
  if (overlong || surrogate || code > 0x10ffff || c1Control) return 0;
  return length;
}

std::size_t escapeLength(unsigned char byte) {
  return byte == '\n' || byte == '\r' || byte == '\t' || byte == '\\' ? 2 : 4;
}

void appendEscape(std::string& line, unsigned char byte) {
  line += '\\';
  switch (byte) {
    case '\n':
      line += 'n';
      return;
    case '\r':
      line += 'r';
      return;
    case '\t':
      line += 't';
      return;
    case '\\':
      line += '\\';
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      line += 'x';
      line += kHex[byte >> 4];
      line += kHex[byte & 0xf];
    }
  }
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() < kLineBound ? text.size() : kLineBound + 32);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t kept = keptSequence(text.substr(at));
    const std::size_t written = kept > 0 ? kept : escapeLength(static_cast<unsigned char>(text[at]));
    if (line.size() + written > kLineBound) {
      line += " [cut: " + std::to_string(text.size() - at) + " more bytes]";
      return line;
    }
    if (kept > 0) {
      line.append(text.substr(at, kept));
      at += kept;
    } else {
      appendEscape(line, static_cast<unsigned char>(text[at]));
      ++at;
    }
  }
  return line;
}

bool isOneLine(std::string_view text) {
  if (text.size() > kLineBound) return false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t kept = keptSequence(text.substr(at));
    if (kept == 0) return false;
    at += kept;
  }
  return true;
}

}  // namespace quilmare
