// SPDX-License-Identifier: Apache-2.0
#include "platform/json.h"

namespace quilmare {

Result<nlohmann::json> parseJson(std::string_view bytes) {
  try {
    return nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    // Malformed text, invalid UTF-8, or a number too large for a double.
    return Error("not JSON");
  }
}

}  // namespace quilmare
