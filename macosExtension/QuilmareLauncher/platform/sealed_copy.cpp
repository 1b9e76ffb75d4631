// SPDX-License-Identifier: Apache-2.0
#include "platform/sealed_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace quilmare {

// Copies the file chunk by chunk into a new memory file and seals that only once the end is
// reached.
Result<Descriptor> sealedCopy(int fd, const std::string& name, const std::string& shownPath) {
  // Without MFD_ALLOW_SEALING the memory file would refuse the seals added below.
  Descriptor copy(memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!copy) return systemError("memfd_create", shownPath, errno);
  char chunk[65536];
  for (off_t at = 0;;) {
    // Reading by position starts at the file's beginning wherever the offset of `fd` stands, and
    // leaves that offset alone.
    const ssize_t n = retryOnInterrupt([&] { return pread(fd, chunk, sizeof chunk, at); });
    if (n < 0) return systemError("read", shownPath, errno);
    if (n == 0) break;
    at += n;
    if (!writeAll(copy.get(), std::string_view(chunk, static_cast<std::size_t>(n)))) {
      return systemError("write", "a copy of " + shownPath, errno);
    }
  }
  if (fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return systemError("fcntl", "a copy of " + shownPath, errno);
  }
  return copy;
}

}  // namespace quilmare
