// SPDX-License-Identifier: Apache-2.0
#include "platform/random_uuid.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace quilmare {

// Draws 16 random bytes, fixes the version and variant bits in two of them, then spells them out
// as hex digits.
Result<std::string> makeRandomUuid() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // A call may give fewer bytes than asked, so the next one goes on after those already filled.
    const ssize_t n = retryOnInterrupt([&] { return getrandom(bytes + filled, sizeof bytes - filled, 0); });
    if (n < 0) return systemError("getrandom", "16 bytes", errno);
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4: random
  // Keeps the low six bits: 0xff becomes 0xbf.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Hyphens before these bytes group the digits 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace quilmare
