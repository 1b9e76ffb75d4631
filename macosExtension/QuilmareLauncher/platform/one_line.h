// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace quilmare {

// `text` fit to stand in one line: a line feed, carriage return and tab are
// written "\n", "\r" and "\t", every other C0 control character (U+0000 to
// U+001F) and DEL as "\x" and two lower-case hex digits, and a backslash as
// "\\", so that no text from outside (a path, a daemon's message) breaks a
// line or steers a terminal, and every escape reads back one way. Every other
// byte, UTF-8 beyond ASCII among them, is kept.
std::string oneLine(std::string_view text);

// Whether oneLine(text) is `text` itself.
bool isOneLine(std::string_view text);

}  // namespace quilmare
