// SPDX-License-Identifier: Apache-2.0
#include "platform/text.h"

namespace quilmare {

namespace {

// Decodes UTF-8 into code points, trims white space from such text and compares it with a
// lower-case word. Trimming gives a view into the caller's text, which must outlive it; decoding
// gives a string of its own.
bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length;
    char32_t c;
    char32_t least;
    // C0 and C1 could only begin overlong forms, so they fall to the refusal below, as do stray
    // continuation bytes and leads past F4.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    // Keeps the reads of bytes[i + k] inside the input.
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      c = (c << 6) | (next & 0x3F);
    }
    // An overlong form shows as a value too small for its length: E0 80 80 gives 0, below 0x800.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    text.push_back(c);
    i += length;
  }
  return text;
}

std::u32string_view trimmingWhitespaceAndNewlines(std::u32string_view text) {
  while (!text.empty() && isWhitespaceOrNewline(text.front())) text.remove_prefix(1);
  while (!text.empty() && isWhitespaceOrNewline(text.back())) text.remove_suffix(1);
  return text;
}

bool lowerCasedEquals(std::u32string_view text, std::string_view lowerCaseWord) {
  // Folding maps one character to one, so unequal lengths can never match.
  if (text.size() != lowerCaseWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (c != static_cast<unsigned char>(lowerCaseWord[i])) return false;
  }
  return true;
}

}  // namespace quilmare
