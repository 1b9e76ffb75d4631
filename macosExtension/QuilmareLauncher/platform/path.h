// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace quilmare {

// The path without the "/"s it ends with: "/a/b/" gives "/a/b", and "/" (or
// "//") gives "", the root directory as the prefix of "/<name>".
std::string withoutTrailingSlashes(std::string_view path);

// The path less its last component: "/a/b" gives "/a", "/a" gives "/",
// "a/b" gives "a", "b" gives "". Trailing "/"s are not components.
std::string deletingLastPathComponent(std::string_view path);

// The last component of the path: "/a/b" gives "b", "/a/b/" gives "b", "a"
// gives "a", "/" and "" give "". Trailing "/"s are not components.
std::string lastPathComponent(std::string_view path);

// The path and one more component with a single "/" between them; after an
// empty path, the component alone.
std::string appendingPathComponent(std::string_view path, std::string_view component);

// Whether `name` names one entry of a directory, itself and nothing else:
// not empty, neither "." nor "..", which lead to the directory or out of it,
// without a "/", which would make it a path, and without a NUL, which would
// cut it short at a system call.
bool isPlainFileName(std::string_view name);

}  // namespace quilmare
