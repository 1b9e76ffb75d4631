// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "test_support.h"

namespace quilmare::test {

// Standard error of the whole process sent to a file for the scope, whichever
// thread writes; text() is what has reached it so far.
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    std::string pattern = (fs::temp_directory_path() / "quilmare-stderr-XXXXXX").string();
    file_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (file_ < 0) throw std::runtime_error("mkostemp failed");
    unlink(pattern.c_str());
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || dup2(file_, STDERR_FILENO) < 0) throw std::runtime_error("redirecting standard error failed");
  }
  ~StandardErrorCapture() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  std::string text() const {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = pread(file_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace quilmare::test
