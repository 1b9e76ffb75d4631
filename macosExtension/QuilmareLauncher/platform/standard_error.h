// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace quilmare {

// Writes `line`, which ends with its newline, to standard error in one write,
// so that lines of concurrent writers never mix. A closed or broken standard
// error loses the line and nothing else.
void writeErrorLine(std::string_view line);

}  // namespace quilmare
