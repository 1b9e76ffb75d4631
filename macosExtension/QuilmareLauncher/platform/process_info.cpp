// SPDX-License-Identifier: Apache-2.0
#include "platform/process_info.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quilmare {

namespace {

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

unsigned effectiveUserId() { return geteuid(); }

Result<std::string> effectiveUserName() {
  const uid_t user = geteuid();
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == EINTR) continue;
    if (error != 0) return systemError("getpwuid_r", std::to_string(user), error);
    if (found == nullptr || found->pw_name == nullptr || found->pw_name[0] == '\0') {
      return Error("getpwuid_r(" + std::to_string(user) + "): no such user");
    }
    return std::string(found->pw_name);
  }
}

}  // namespace quilmare
