// SPDX-License-Identifier: Apache-2.0
#include "platform/one_line.h"

#include <gtest/gtest.h>

namespace quilmare {
namespace {

TEST(OneLine, EscapesEveryControlCharacterAndTheBackslashAndKeepsTheRest) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"/home/ana/Library: a symbolic link", "/home/ana/Library: a symbolic link"},
      {"line\nfeed", "line\\nfeed"},
      {"\r\n", "\\r\\n"},
      {"tab\there", "tab\\there"},
      {"nul\0byte"s, "nul\\x00byte"},
      {"\x01\x1b[31mred\x1f", "\\x01\\x1b[31mred\\x1f"},
      {"del\x7f", "del\\x7f"},
      {"a\\nb", "a\\\\nb"},  // a backslash that was there is told apart from an escape
      {" ~", " ~"},
      {"Grüße \xe2\x80\xa8 \xf0\x9f\x94\x92", "Grüße \xe2\x80\xa8 \xf0\x9f\x94\x92"},  // UTF-8 kept as it is
      {"next line \xc2\x85, CSI \xc2\x9b", "next line \\xc2\\x85, CSI \\xc2\\x9b"},  // C1 controls
      // Bytes that are not UTF-8, each escaped: stray, overlong, a surrogate,
      // beyond U+10FFFF, cut short.
      {"/home/\xff\xfe", "/home/\\xff\\xfe"},
      {"\x80\xbf", "\\x80\\xbf"},
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"end \xe2\x80", "end \\xe2\\x80"},
      {"\xe2\x80\n", "\\xe2\\x80\\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oneLine(c.text), c.expected) << ::testing::PrintToString(c.text);
    EXPECT_EQ(isOneLine(c.text), c.text == c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(OneLine, CutsWhatGoesBeyondTheBoundAtACharacterWithAMarkThatSaysSo) {
  const struct {
    const char* name;
    std::string text;
    std::string kept;  // of the line, before the mark
    std::size_t cut;   // bytes of the text left out; 0: none
  } cases[] = {
      {"at the bound", std::string(kLineBound, 'a'), std::string(kLineBound, 'a'), 0},
      {"one byte beyond", std::string(kLineBound + 1, 'a'), std::string(kLineBound, 'a'), 1},
      {"a daemon's message of 300 KB", std::string(300 * 1024, 'm'), std::string(kLineBound, 'm'),
       300 * 1024 - kLineBound},
      // Never inside an escape nor inside a character.
      {"an escape across the bound", std::string(kLineBound - 2, 'a') + "\x01" "b", std::string(kLineBound - 2, 'a'), 2},
      {"a character across the bound", std::string(kLineBound - 1, 'a') + "\xc3\xa9", std::string(kLineBound - 1, 'a'),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = oneLine(c.text);
    const std::string mark = c.cut == 0 ? "" : " [cut: " + std::to_string(c.cut) + " more bytes]";
    EXPECT_EQ(line, c.kept + mark);
    EXPECT_EQ(isOneLine(c.text), c.cut == 0);
  }
}

}  // namespace
}  // namespace quilmare
