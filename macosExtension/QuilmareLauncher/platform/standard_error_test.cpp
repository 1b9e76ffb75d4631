// SPDX-License-Identifier: Apache-2.0
#include "platform/standard_error.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/one_line.h"
#include "standard_error_capture.h"

namespace quilmare {
namespace {

// Each text written as one line of its own, its prefix counted in the bound.
TEST(WriteLauncherLine, WritesThePrefixedTextAsOneLineCutPrefixAndAllAtTheBound) {
  const std::string prefix(kLauncherLinePrefix);
  const std::size_t room = kLineBound - prefix.size();
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"", prefix + "\n"},
      {"started", prefix + "started\n"},
      {"a\nb\\c", prefix + "a\\nb\\\\c\n"},
      {std::string(room, 'm'), prefix + std::string(room, 'm') + "\n"},
      {std::string(room + 1, 'm'), prefix + std::string(room, 'm') + " [cut: 1 more bytes]\n"},
      {std::string(300 * 1024, 'm'),
       prefix + std::string(room, 'm') + " [cut: " + std::to_string(300 * 1024 - room) + " more bytes]\n"},
      // Escaped, the text needs more room than it takes.
      {std::string(room, '\n'),
       prefix + [&] {
         std::string escaped;
         for (std::size_t i = 0; i < room / 2; ++i) escaped += "\\n";
         return escaped;
       }() + " [cut: " + std::to_string(room - room / 2) + " more bytes]\n"},
  };
  for (const auto& c : cases) {
    const test::StandardErrorCapture standardError;
    writeLauncherLine(c.text);
    EXPECT_EQ(standardError.text(), c.line) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace quilmare
