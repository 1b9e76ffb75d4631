// SPDX-License-Identifier: Apache-2.0
// The local service's store reader on any bytes: configurations or an error,
// and no crash, leak or undefined behaviour. What it reads it must be able to
// write back, and reading that back must give the same store: the service
// rewrites the file on every save, so a store that did not survive the trip
// would lose configurations. Any other outcome aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/local_vpn/local_vpn_store.h"

namespace {

[[noreturn]] void fail(const char* what, const quilmare::Error* error) {
  std::fprintf(stderr, "%s%s%s\n", what, error ? ": " : "", error ? error->description().c_str() : "");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto configurations = quilmare::parseVpnStore(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!configurations) return 0;
  const auto written = quilmare::formatVpnStore(*configurations);
  if (!written) fail("a store that was read cannot be written", &written.error());
  const auto reread = quilmare::parseVpnStore(*written);
  if (!reread) fail("a written store cannot be read", &reread.error());
  const auto rewritten = quilmare::formatVpnStore(*reread);
  if (!rewritten) fail("a store read back cannot be written", &rewritten.error());
  if (*rewritten != *written) fail("a store changed on its way through the file", nullptr);
  return 0;
}
