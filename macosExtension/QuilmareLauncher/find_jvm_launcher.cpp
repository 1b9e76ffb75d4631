// SPDX-License-Identifier: Apache-2.0
#include "find_jvm_launcher.h"

#include "platform/file_system.h"
#include "platform/path.h"

namespace quilmare {

// Takes the directory of the running executable, or of the first argument when the executable's
// path is unknown, and returns the joined path if a non-directory lies there.
std::optional<std::string> findJvmLauncher(const ProcessInfo& process) {
  std::string executableDirectory;
  if (const std::optional<std::string> executable = process.executablePath()) {
    executableDirectory = deletingLastPathComponent(*executable);
  } else {
    const std::vector<std::string> arguments = process.arguments();
    // A bare name tells no directory, so there is nothing to join to.
    if (arguments.empty() || arguments.front().find('/') == std::string::npos) return std::nullopt;
    executableDirectory = deletingLastPathComponent(arguments.front());
  }
  const std::string candidate = appendingPathComponent(executableDirectory, "Quilmare-jvm");
  // What cannot be looked at is not there for the launcher either.
  const Result<bool> directory = isDirectory(candidate);
  // The first test catches a failed look-up, the second a directory.
  if (!directory || *directory) return std::nullopt;
  return candidate;
}

}  // namespace quilmare
