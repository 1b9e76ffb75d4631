// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace quilmare {

// What begins every line the launcher writes.
inline constexpr std::string_view kLauncherLinePrefix = "Quilmare Launcher: ";

// Writes the launcher's line "Quilmare Launcher: <text>" and its newline to
// standard error in one write, so that lines of concurrent writers never mix.
// The line is written as oneLine (platform/one_line.h) writes it, so that it
// stays one line whatever paths or messages it quotes. A closed or broken
// standard error loses the line and nothing else; so does want of memory for
// a text that needs escaping (one that needs none needs no memory).
void writeLauncherLine(std::string_view text) noexcept;

}  // namespace quilmare
