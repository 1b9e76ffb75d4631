// SPDX-License-Identifier: Apache-2.0
#include "platform/process_info.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace quilmare {

namespace {

// Answers for the running process: the arguments are copied once, at construction, while the
// executable's path is read anew from /proc/self/exe at each call.
class SystemProcessInfo final : public ProcessInfo {
 public:
  SystemProcessInfo(int argc, char** argv) : arguments_(argv, argv + argc) {}

  std::optional<std::string> executablePath() const override {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may hold a cut path.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') {
      return std::nullopt;
    }
    // readlink writes no terminating NUL, so the string is built from the length it returned.
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  std::vector<std::string> arguments() const override { return arguments_; }

 private:
  std::vector<std::string> arguments_;
};

}  // namespace

std::unique_ptr<ProcessInfo> makeSystemProcessInfo(int argc, char** argv) {
  return std::make_unique<SystemProcessInfo>(argc, argv);
}

}  // namespace quilmare
