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
      {"Grüße \xe2\x80\xa8 \xc2\x85", "Grüße \xe2\x80\xa8 \xc2\x85"},  // UTF-8 kept as it is
      {"\xff\x80", "\xff\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oneLine(c.text), c.expected) << ::testing::PrintToString(c.text);
    EXPECT_EQ(isOneLine(c.text), c.text == c.expected) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace quilmare
