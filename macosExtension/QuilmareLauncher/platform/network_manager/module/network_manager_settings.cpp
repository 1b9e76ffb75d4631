// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quilmare {

namespace {

constexpr std::string_view kFlagsSuffix = "-flags";
constexpr std::string_view kOwnPrefix = "quilmare.";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isCredential(std::string_view key) {
  return std::find(std::begin(kCredentialKeys), std::end(kCredentialKeys), key) != std::end(kCredentialKeys);
}

struct Encoded {
  std::string text;
  std::string_view kind;
};

Encoded encodeValue(const ProviderValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return {*text, "text"};
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return {std::to_string(*integer), "integer"};
  return {std::get<bool>(value) ? "true" : "false", "boolean"};
}

Result<ProviderValue> decodeValue(const std::string& key, const std::string& text, std::string_view kind) {
  if (kind == "text") return ProviderValue(text);
  if (kind == "integer") {
    std::int64_t integer = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, integer);
    // Plain decimal only: from_chars takes neither "+" nor white space.
    if (error != std::errc() || stop != end || text.empty()) return Error("vpn.data: " + key + " is not an integer");
    return ProviderValue(integer);
  }
  if (kind == "boolean") {
    if (text == "true") return ProviderValue(true);
    if (text == "false") return ProviderValue(false);
    return Error("vpn.data: " + key + " is not a boolean");
  }
  return Error("vpn.data: " + key + " has an unknown kind");
}

}  // namespace

Result<NetworkManagerConnection> encodeNetworkManagerConnection(const TunnelProviderManager& manager,
                                                                std::string_view uuid, std::string_view userName) {
  if (!manager.protocolConfiguration) return Error("the configuration has no protocol configuration");
  const TunnelProviderProtocol& protocol = *manager.protocolConfiguration;
  NetworkManagerConnection connection;
  connection.id = manager.localizedDescription.value_or("");
  connection.uuid = uuid;
  connection.type = "vpn";
  connection.autoconnect = false;
  connection.permissions = {"user:" + std::string(userName) + ":"};
  connection.serviceType = protocol.providerBundleIdentifier;
  connection.data[std::string(kServerAddressKey)] = protocol.serverAddress;
  // D-Bus strings end at a NUL: what follows one would be lost unseen.
  const auto holdsNul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  const auto unstorable = [](std::string_view name) {
    return Error(std::string(name) + ": a NUL character cannot be stored");
  };
  for (const auto& [key, value] : protocol.providerConfiguration) {
    if (startsWith(key, kOwnPrefix) || endsWith(key, kFlagsSuffix)) {
      return Error("the provider configuration key " + key + " cannot be stored in vpn.data");
    }
    if (holdsNul(key)) return Error("a provider configuration key holds a NUL character, which cannot be stored");
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr && holdsNul(*text)) {
      return unstorable(key);
    }
    Encoded encoded = encodeValue(value);
    connection.data[std::string(kKindKeyPrefix) + key] = encoded.kind;
    if (isCredential(key)) {
      connection.secrets[key] = std::move(encoded.text);
      connection.data[key + std::string(kFlagsSuffix)] = "0";
    } else {
      connection.data[key] = std::move(encoded.text);
    }
  }
  // The server address is the entry "address" of the settings, named above when it is the one.
  if (holdsNul(protocol.serverAddress)) return unstorable("serverAddress");
  if (holdsNul(connection.id)) return unstorable("localizedDescription");
  if (holdsNul(connection.serviceType)) return unstorable("providerBundleIdentifier");
  return connection;
}

Result<TunnelProviderManager> decodeNetworkManagerConnection(const NetworkManagerConnection& connection) {
  TunnelProviderManager manager;
  manager.identifier = connection.uuid;
  manager.localizedDescription = connection.id;
  TunnelProviderProtocol protocol;
  protocol.providerBundleIdentifier = connection.serviceType;

  auto kindOf = [&connection](const std::string& key) -> std::string_view {
    const auto kind = connection.data.find(std::string(kKindKeyPrefix) + key);
    return kind == connection.data.end() ? std::string_view("text") : std::string_view(kind->second);
  };
  auto take = [&](const std::string& key, const std::string& text) -> Status {
    Result<ProviderValue> value = decodeValue(key, text, kindOf(key));
    if (!value) return value.error();
    protocol.providerConfiguration[key] = std::move(*value);
    return {};
  };

  for (const auto& [key, text] : connection.data) {
    if (key == kServerAddressKey) {
      protocol.serverAddress = text;
      continue;
    }
    if (startsWith(key, kOwnPrefix)) continue;
    if (endsWith(key, kFlagsSuffix) && isCredential(std::string_view(key).substr(0, key.size() - kFlagsSuffix.size()))) {
      continue;
    }
    // A credential is read from the secrets alone.
    if (isCredential(key)) continue;
    if (Status taken = take(key, text); !taken) return taken.error();
  }
  for (const auto& [key, text] : connection.secrets) {
    if (!isCredential(key)) continue;
    if (Status taken = take(key, text); !taken) return taken.error();
  }
  manager.protocolConfiguration = std::move(protocol);
  return manager;
}

VpnConnectionStatus connectionStatusOf(std::uint32_t activeState, std::uint32_t vpnState) {
  if (activeState == kActiveDeactivating) return VpnConnectionStatus::disconnecting;
  if (activeState == kActiveDeactivated) return VpnConnectionStatus::disconnected;
  switch (vpnState) {
    case kVpnPrepare:
    case kVpnNeedAuth:
    case kVpnConnect:
    case kVpnIpConfigGet:
      return VpnConnectionStatus::connecting;
    case kVpnActivated:
      return VpnConnectionStatus::connected;
    case kVpnUnknown:
      if (activeState == kActiveActivating) return VpnConnectionStatus::connecting;
      if (activeState == kActiveActivated) return VpnConnectionStatus::connected;
      return VpnConnectionStatus::disconnected;
    default:  // failed, disconnected, or a state this build does not know
      return VpnConnectionStatus::disconnected;
  }
}

}  // namespace quilmare
