// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// Writes `text` (one or more lines) to standard error, which NetworkManager
// passes on to its own log, each line headed "nm-quilmare-service[<pid>]: ",
// all in one write so that lines of other processes cannot split it.
void log(const std::string& text);

// `text` in double quotes, quotes and backslashes escaped and control
// characters as \xNN, so that a value from outside cannot forge a log line.
std::string quoted(const std::string& text);
