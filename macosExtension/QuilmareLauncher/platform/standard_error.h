// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace quilmare {

// Writes `line`, which ends with its newline, to standard error in one write,
// so that lines of concurrent writers never mix. Whatever it holds before that
// newline is written as oneLine (platform/one_line.h) writes it, so that it
// stays one line whatever paths or messages it quotes. A closed or broken
// standard error loses the line and nothing else; so does want of memory for
// a line that needs escaping (one that needs none needs no memory).
void writeErrorLine(std::string_view line) noexcept;

}  // namespace quilmare
