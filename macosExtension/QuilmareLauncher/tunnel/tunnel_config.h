// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The tunnel settings that the JVM application writes for the launcher, each
// with its default for a member that is absent or of another kind.
struct TunnelConfig {
  std::string address;
  std::int64_t port = 443;
  std::string uuid;
  std::string publicKey;
  std::string shortId;
  std::string sni;
  std::string flow;
  std::string security = "reality";
  bool allowInsecure = false;

  bool operator==(const TunnelConfig&) const = default;
};

// The tunnel settings file: "vpn-tunnel-config.json" in the data directory.
std::string configPath();

// The settings that `bytes` hold; the error "not JSON" or "not a JSON object"
// unless they are one JSON object.
// Members are matched by exact name; "port" is taken only as an integer within
// the signed 64-bit range, "allowInsecure" only as true or false, the rest
// only as strings, each unchanged.
Result<TunnelConfig> parseTunnelConfig(std::string_view bytes);

// The settings in the file at `configPath()`; an error that says why when it
// is missing, not a regular file of at most 1 MiB, cannot be read, or does
// not hold settings ("vpn-tunnel-config.json is not a JSON object"). Errors
// name the file by its path in the data directory and quote nothing of it.
// Silent.
Result<TunnelConfig> readTunnelConfig();

// The nine entries handed to the packet-tunnel provider, keyed by the
// settings file's member names.
ProviderConfiguration makeProviderConfiguration(const TunnelConfig& config);

}  // namespace quilmare
