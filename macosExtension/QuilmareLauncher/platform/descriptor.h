// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "platform/error.h"

namespace quilmare {

// A file descriptor with one owner, closed exactly once, when the owner lets
// it go; -1 holds none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the one held, then holds `fd`. A close is never retried, not even
  // after EINTR: the number is free whatever it says.
  void reset(int fd = -1);
  // Closes the one held, and holds none: an error "close(<shownPath>): …"
  // when the close reports one (a write that never reached the file may show
  // only here).
  Status close(std::string_view shownPath);
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace quilmare
