// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quilmare {

// The value of `bytes` read as one JSON text in UTF-8 (a leading byte order
// mark is allowed); nothing when they are not one. Integers stay apart from
// other numbers and true/false from numbers; a repeated object member keeps
// its last value. Nesting of any depth is read without deep recursion.
std::optional<nlohmann::json> parseJson(std::string_view bytes);

}  // namespace quilmare
