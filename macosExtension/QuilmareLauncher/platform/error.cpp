// SPDX-License-Identifier: Apache-2.0
#include "platform/error.h"

#include <cstring>
#include <new>

namespace quilmare {

// Builds the text of errors and makes errors out of errno values and exceptions. The text is put
// together only when it is asked for, from the parts that are not empty, so the parts stay
// readable on their own.
std::string Error::description() const {
  std::string text;
  for (const std::string* part : {&operation_, &name_, &message_}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ": ";
    text += *part;
  }
  // Recursive: a cause that was itself told with its cause adds that one too. The flag is set only
  // by the constructor that also sets `cause_`, so the pointer is not null here.
  if (toldWithCause_) text.append(": ").append(cause_->description());
  return text;
}

Error systemError(std::string_view call, std::string_view arg, int errnum) {
  std::string operation;
  // The 2 is for the parentheses: "bind" on "/a" makes the 8 characters "bind(/a)".
  operation.reserve(call.size() + arg.size() + 2);
  operation.append(call).append("(").append(arg).append(")");
  char buffer[128];
  // GNU strerror_r: thread-safe, returns the text (possibly not in buffer).
  return Error(std::move(operation), "", strerror_r(errnum, buffer, sizeof buffer), errnum);
}

Error failedUnexpectedly(const std::exception& thrown) {
  if (dynamic_cast<const std::bad_alloc*>(&thrown) != nullptr) return Error("out of memory");
  return Error(thrown.what());
}

}  // namespace quilmare
