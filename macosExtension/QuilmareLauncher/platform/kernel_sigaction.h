// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace quilmare {

// The kernel's own sigaction record, for raw rt_sigaction calls: glibc's
// sigaction refuses the two real-time signals that it keeps for itself. Its
// mask is the kernel's signal set, whose size the call is given.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

}  // namespace quilmare
