// SPDX-License-Identifier: Apache-2.0
// Command recognition, checked against a second statement of the rule written
// apart from the launcher's: the bytes must be well-formed UTF-8 (the byte
// ranges of the Unicode standard's table of well-formed sequences), white
// space and newlines are trimmed at both ends (general category Z, U+0009 to
// U+000D and U+0085), and what is left must be "start", "stop", "status" or
// "watch" in any mix of ASCII upper and lower case. Any other answer aborts.
//
// Each input is tried twice: as it is, and read as a list of pieces (one byte
// each) from which a command is put together, so that the fuzzer reaches
// every white-space character, its near misses and the words themselves in a
// few bytes instead of having to guess multi-byte sequences.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_commands.h"

namespace {

struct LeadRange {
  unsigned char low, high;              // lead bytes
  int trailing;                         // continuation bytes that follow
  unsigned char secondLow, secondHigh;  // allowed range of the second byte
};

// Every other continuation byte lies in 80..BF.
constexpr LeadRange kWellFormed[] = {
    {0x00, 0x7F, 0, 0, 0},       {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF},
    {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF},
    {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// The code points of `text`, or none when it is not well-formed UTF-8.
std::optional<std::vector<std::uint32_t>> codePoints(std::string_view text) {
  std::vector<std::uint32_t> result;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const LeadRange* range = nullptr;
    for (const LeadRange& candidate : kWellFormed) {
      if (bytes[at] >= candidate.low && bytes[at] <= candidate.high) range = &candidate;
    }
    if (range == nullptr) return std::nullopt;
    if (text.size() - at <= static_cast<std::size_t>(range->trailing)) return std::nullopt;  // cut off
    std::uint32_t value = range->trailing == 0 ? bytes[at] : bytes[at] & (0x3F >> range->trailing);
    for (int k = 1; k <= range->trailing; ++k) {
      const unsigned char next = bytes[at + k];
      const unsigned char low = k == 1 ? range->secondLow : 0x80;
      const unsigned char high = k == 1 ? range->secondHigh : 0xBF;
      if (next < low || next > high) return std::nullopt;
      value = value << 6 | (next & 0x3F);
    }
    result.push_back(value);
    at += 1 + range->trailing;
  }
  return result;
}

// Unicode's white space and newlines: category Z and the controls around it.
bool isTrimmed(std::uint32_t c) {
  constexpr std::uint32_t kSeparators[] = {0x0020, 0x00A0, 0x1680, 0x202F, 0x205F, 0x3000,  // Zs
                                           0x2028,                                          // Zl
                                           0x2029};                                         // Zp
  if ((c >= 0x0009 && c <= 0x000D) || c == 0x0085 || (c >= 0x2000 && c <= 0x200A)) return true;
  for (const std::uint32_t separator : kSeparators) {
    if (c == separator) return true;
  }
  return false;
}

// Whether text[begin, end) is `word` (lower case) in any mix of ASCII case.
bool isWord(const std::vector<std::uint32_t>& text, std::size_t begin, std::size_t end,
            std::string_view word) {
  if (end - begin != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::uint32_t lower = static_cast<unsigned char>(word[i]);
    const std::uint32_t upper = lower - 'a' + 'A';
    if (text[begin + i] != lower && text[begin + i] != upper) return false;
  }
  return true;
}

std::optional<quilmare::ControlCommand> expected(std::string_view bytes) {
  const auto text = codePoints(bytes);
  if (!text) return std::nullopt;
  std::size_t begin = 0, end = text->size();
  while (begin < end && isTrimmed((*text)[begin])) ++begin;
  while (end > begin && isTrimmed((*text)[end - 1])) --end;
  if (isWord(*text, begin, end, "start")) return quilmare::ControlCommand::start;
  if (isWord(*text, begin, end, "stop")) return quilmare::ControlCommand::stop;
  if (isWord(*text, begin, end, "status")) return quilmare::ControlCommand::status;
  if (isWord(*text, begin, end, "watch")) return quilmare::ControlCommand::watch;
  return std::nullopt;
}

// What commands are put together from: all the white space of the rule,
// characters that are close to it or to the words' letters but are neither,
// bytes that are not UTF-8, and the words and their letters in both cases.
constexpr std::string_view kPieces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80",
    // U+200B, U+FEFF and U+180E (no longer a space), U+0084, U+001C, NUL.
    "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\xC2\x84", "\x1C", std::string_view("\0", 1),
    // U+00E9, full-width s, the Kelvin sign, capital I with dot, long s.
    "\xC3\xA9", "\xEF\xBD\x93", "\xE2\x84\xAA", "\xC4\xB0", "\xC5\xBF", "x", ".",
    // Cut sequences, a surrogate, a value past U+10FFFF, overlong forms of a space.
    "\xC3", "\xE2\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xA0", "\xE0\x80\xA0",
    "start", "stop", "status", "watch", "START", "STOP", "STATUS", "WATCH", "s", "t", "a", "r", "o", "p", "u", "w",
    "c", "h", "S", "T", "A", "R", "O", "P", "U", "W", "C", "H",
};

std::string fromPieces(std::string_view choices) {
  std::string command;
  for (const char choice : choices) command += kPieces[static_cast<unsigned char>(choice) % std::size(kPieces)];
  return command;
}

const char* name(std::optional<quilmare::ControlCommand> command) {
  if (!command) return "nothing";
  switch (*command) {
    case quilmare::ControlCommand::start:
      return "start";
    case quilmare::ControlCommand::stop:
      return "stop";
    case quilmare::ControlCommand::status:
      return "status";
    case quilmare::ControlCommand::watch:
      return "watch";
  }
  return "?";
}

void check(std::string_view bytes) {
  const auto got = quilmare::recognizeCommand(bytes);
  const auto want = expected(bytes);
  if (got == want) return;
  std::fprintf(stderr, "recognizeCommand gave %s where the rule gives %s for the bytes:", name(got), name(want));
  for (const char byte : bytes) std::fprintf(stderr, " %02X", static_cast<unsigned char>(byte));
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  check(fromPieces(input));
  return 0;
}
