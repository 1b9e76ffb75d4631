// SPDX-License-Identifier: Apache-2.0
#include "platform/error.h"

#include <cstring>
#include <new>

namespace quilmare {

Error systemError(std::string_view call, std::string_view arg, int errnum) {
  std::string text;
  text.reserve(call.size() + arg.size() + 40);
  text.append(call).append("(").append(arg).append("): ");
  char buffer[128];
  // GNU strerror_r: thread-safe, returns the text (possibly not in buffer).
  text.append(strerror_r(errnum, buffer, sizeof buffer));
  return Error(std::move(text), errnum);
}

Error failedUnexpectedly(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (...) {
    return Error("failed");
  }
}

}  // namespace quilmare
