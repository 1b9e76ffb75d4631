// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quilmare {

// What the process knows of how it was started; tests give their own answers.
class ProcessInfo {
 public:
  ProcessInfo() = default;
  ProcessInfo(const ProcessInfo&) = delete;
  ProcessInfo& operator=(const ProcessInfo&) = delete;
  virtual ~ProcessInfo() = default;

  // The absolute path of the running executable, or none when the platform
  // cannot name it.
  virtual std::optional<std::string> executablePath() const = 0;

  // The process arguments, first the path the program was started by.
  virtual std::vector<std::string> arguments() const = 0;
};

// The running process's own answers; argv is read, not kept.
std::unique_ptr<ProcessInfo> makeSystemProcessInfo(int argc, char** argv);

}  // namespace quilmare
