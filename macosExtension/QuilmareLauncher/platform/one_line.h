// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quilmare {

// How many bytes of text a line that leaves the launcher holds before it is
// cut: far more than any path or message of its own, far less than a
// client's socket buffer.
constexpr std::size_t kLineBound = 4096;

// `text` fit to stand in one line that leaves the launcher (on standard
// error, in a status answer, to a follower): valid UTF-8, every byte of it
// written as it came, but a line feed, carriage return and tab written "\n",
// "\r" and "\t", every other control character (C0, DEL and C1) and every
// byte that is not part of valid UTF-8 as "\x" and two lower-case hex digits
// a byte, and a backslash as "\\", so that no text from outside (a path, a
// daemon's message) breaks a line, steers a terminal or breaks the UTF-8 of
// the answer, and every escape reads back one way. What would go beyond
// kLineBound bytes is cut at a character and replaced by the mark
// " [cut: <n> more bytes]", n counting the bytes of `text` left out.
std::string oneLine(std::string_view text);

// Whether oneLine(text) is `text` itself.
bool isOneLine(std::string_view text);

}  // namespace quilmare
