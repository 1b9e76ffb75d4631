// SPDX-License-Identifier: Apache-2.0
// Runs a program as a parent that ignored and blocked signals leaves it:
//   with_signal_state IGNORED BLOCKED PROGRAM [ARGUMENT...]
// IGNORED and BLOCKED are comma-separated signal numbers, or "-" for none.
// The raw system calls reach glibc's own 32 and 33 too, which its sigaction
// and sigprocmask refuse or leave out.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel_sigaction.h"

namespace {

std::vector<int> signalsIn(const std::string& list) {
  std::vector<int> signals;
  if (list == "-") return signals;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');) signals.push_back(std::stoi(item));
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: with_signal_state IGNORED BLOCKED PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const quilmare::KernelSigaction ignore{SIG_IGN, 0, nullptr, 0};
  for (const int signal : signalsIn(argv[1])) {
    if (syscall(SYS_rt_sigaction, signal, &ignore, nullptr, sizeof ignore.mask) != 0) return 3;
  }
  std::uint64_t blocked = 0;
  for (const int signal : signalsIn(argv[2])) blocked |= std::uint64_t{1} << (signal - 1);
  if (syscall(SYS_rt_sigprocmask, SIG_SETMASK, &blocked, nullptr, sizeof blocked) != 0) return 3;
  execv(argv[3], argv + 3);
  std::perror("with_signal_state: execv");
  return 127;
}
