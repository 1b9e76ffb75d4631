// SPDX-License-Identifier: Apache-2.0
#include "control_commands.h"

#include <gtest/gtest.h>

namespace quilmare {
namespace {

// Runs recognizeCommand over one table of byte strings and compares each answer with the command,
// or the absence of one, that the row gives. Rows that yield a command vary the letter case and
// the white space at the ends. The others hold a wrong or broken word, a NUL, a look-alike
// character or bytes that are not well-formed UTF-8. No connection is involved, so handleClient is
// not exercised here.
constexpr auto start = ControlCommand::start;
constexpr auto stop = ControlCommand::stop;
constexpr auto status = ControlCommand::status;
constexpr auto watch = ControlCommand::watch;

// Trimming touches the ends only, and the whole remainder must match: U+0085, "start", U+200A
// leaves "start", while "stat us" keeps its inner space and gives nothing.
TEST(RecognizeCommand, MatchesTheFourWordsInAnyAsciiCaseWithinTheWhiteSpaceSet) {
  const struct {
    // A std::string built with an explicit length can carry a NUL; from a bare literal, "status\0"
    // would end at the NUL and wrongly look like a plain "status".
    std::string bytes;
    std::optional<ControlCommand> expected;
  } cases[] = {
      {"start", start},
      {"start\n", start},
      {"START", start},
      {"Start", start},
      {"sTaRt", start},
      {" \t\r\n start \r\n\t ", start},
      {"\v\fstop\x0b", stop},
      {"StOp", stop},
      {"\xc2\xa0stop\xc2\xa0", stop},              // no-break space
      {"\xe2\x80\xa8start\xe2\x80\xa9", start},    // line and paragraph separators
      {"\xe3\x80\x80start\xe3\x80\x80", start},    // ideographic space
      {"\xc2\x85start\xe2\x80\x8a", start},        // next line, hair space
      {"\xe1\x9a\x80stop\xe2\x80\xaf\xe2\x81\x9f", stop},
      {"status", status},
      {"STATUS\n", status},
      {" Status\t", status},
      {"\xc2\xa0sTaTuS\xe2\x80\xa8", status},
      {"watch", watch},
      {"WATCH\n", watch},
      {"\t wAtCh \r\n", watch},
      {"\xe2\x80\xa8Watch\xc2\xa0", watch},
      {"watches", std::nullopt},
      {"wat ch", std::nullopt},
      {"watch status", std::nullopt},
      {"statu", std::nullopt},
      {"statuses", std::nullopt},
      {"status now", std::nullopt},
      {"stat us", std::nullopt},
      {std::string("status\0", 7), std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"start stop", std::nullopt},
      {"starts", std::nullopt},
      {"start.", std::nullopt},
      {"sta rt", std::nullopt},
      {"stat", std::nullopt},
      {"restart", std::nullopt},
      {"\xef\xbd\x93\xef\xbd\x94\xef\xbd\x8f\xef\xbd\x90", std::nullopt},  // full-width "stop"
      {"\xe2\x80\x8bstart", std::nullopt},         // zero-width space is not white space
      {"start\xef\xbb\xbf", std::nullopt},         // nor is the byte-order mark
      {std::string("start\0", 6), std::nullopt},
      {std::string("\0stop", 5), std::nullopt},
      {"\xc5\xbftart", std::nullopt},              // long s: not an ASCII letter
      {"st\xc3\xa4rt", std::nullopt},
      {"start\xff", std::nullopt},                 // invalid UTF-8
      {"start\xc3", std::nullopt},                 // a character cut short
      {"\xc0\xa0start", std::nullopt},             // overlong space
      {"\xe0\x80\xa0stop", std::nullopt},          // overlong, three bytes
      {"\xed\xa0\x80stop", std::nullopt},          // surrogate
      {"\xf4\x90\x80\x80stop", std::nullopt},      // past U+10FFFF
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row;
    // PrintToString escapes the unprintable bytes in the message.
    EXPECT_EQ(recognizeCommand(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace quilmare
