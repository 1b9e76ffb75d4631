// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_config.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <exception>
#include <new>

#include "platform/file_system.h"
#include "platform/json.h"
#include "tunnel/app_identity.h"

namespace quilmare {

namespace {

// Reads the tunnel settings and turns them into the provider's entries. The file's bytes go
// through parseJson, then the take helpers move members one by one into a TunnelConfig that starts
// out with its defaults. A helper writes its field only when the member is there and of the right
// kind, so a wrong member costs its own value and not the whole file. No state is kept between
// calls.
void takeText(const nlohmann::json& object, const char* name, std::string& field) {
  const auto member = object.find(name);
  if (member != object.end() && member->is_string()) field = member->get<std::string>();
}

void takePort(const nlohmann::json& object, std::int64_t& field) {
  const auto member = object.find("port");
  if (member == object.end()) return;
  // The reader keeps a non-negative integer as unsigned, up to 2^64 - 1; a
  // fraction, an exponent or anything wider arrives as a float.
  if (member->is_number_unsigned()) {
    const auto value = member->get<std::uint64_t>();
    // 9223372036854775808 is a valid unsigned value but one above the signed maximum: the cast
    // would make it negative, so it is passed over and the port stays 443.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      field = static_cast<std::int64_t>(value);
    }
  } else if (member->is_number_integer()) {
    // Only negative integers arrive here, such as -1. is_number_integer holds for unsigned ones
    // too, which is why those are tested first.
    field = member->get<std::int64_t>();
  }
}

void takeFlag(const nlohmann::json& object, const char* name, bool& field) {
  const auto member = object.find(name);
  if (member != object.end() && member->is_boolean()) field = member->get<bool>();
}

}  // namespace

std::string configPath() { return appSupportDir() + "/" + kTunnelSettingsName; }

Result<TunnelConfig> parseTunnelConfig(std::string_view bytes) {
  const Result<nlohmann::json> document = parseJson(bytes);
  if (!document) return document.error();
  if (!document->is_object()) return Error("not a JSON object");
  TunnelConfig config;
  takeText(*document, "address", config.address);
  takePort(*document, config.port);
  takeText(*document, kUuidKey, config.uuid);
  takeText(*document, kPublicKeyKey, config.publicKey);
  takeText(*document, kShortIdKey, config.shortId);
  takeText(*document, "sni", config.sni);
  takeText(*document, "flow", config.flow);
  takeText(*document, "security", config.security);
  takeFlag(*document, "allowInsecure", config.allowInsecure);
  return config;
}

Result<TunnelConfig> readTunnelConfig() {
  constexpr const char* kName = kTunnelSettingsName;
  try {
    // Far above any real settings, and what a provider can be handed.
    constexpr std::size_t kMaxSettingsBytes = 1 << 20;
    const Result<std::string> bytes = readRegularFileAt(AT_FDCWD, configPath(), kName, kMaxSettingsBytes, Links::follow);
    if (!bytes) {
      // ENOENT stays on the reworded error as its code, so a caller can still tell a missing file
      // from an unreadable one.
      if (bytes.error().systemCode() == ENOENT) return Error(std::string(kName) + " is missing", ENOENT);
      return bytes.error();
    }
    Result<TunnelConfig> config = parseTunnelConfig(*bytes);
    if (!config) return Error(std::string(kName) + " is " + config.error().message());
    return config;
  } catch (const std::bad_alloc& noMemory) {
    // Settings that cannot be held are no settings, as unreadable ones are.
    return failedUnexpectedly(noMemory);
  }
}

ProviderConfiguration makeProviderConfiguration(const TunnelConfig& config) {
  // The port goes in as an integer and allowInsecure as a bool, so a port of 1 stays distinct from
  // true.
  return {
      {"address", config.address},     {"port", config.port},
      {kUuidKey, config.uuid},         {kPublicKeyKey, config.publicKey},
      {kShortIdKey, config.shortId},   {"sni", config.sni},
      {"flow", config.flow},           {"security", config.security},
      {"allowInsecure", config.allowInsecure},
  };
}

}  // namespace quilmare
