// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace quilmare {

// The value of `bytes` read as one JSON text in UTF-8 (a leading byte order
// mark is allowed); the error "not JSON" when they are not one (which quotes
// nothing of them). Integers stay apart from other numbers and true/false
// from numbers; a repeated object member keeps its last value. Nesting of any
// depth is read without deep recursion.
Result<nlohmann::json> parseJson(std::string_view bytes);

}  // namespace quilmare
