#include "platform/error.h"

#include <cstring>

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

}  // namespace quilmare
