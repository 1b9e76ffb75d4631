// SPDX-License-Identifier: Apache-2.0
// The settings reader on any bytes: settings or nothing, and no crash, leak
// or undefined behaviour on the way, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tunnel/tunnel_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quilmare::parseTunnelConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
