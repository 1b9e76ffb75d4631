// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quilmare {

namespace {

// What an earlier version kept in vpn.data of its own: the kind of each
// entry and the server address again.
constexpr std::string_view kOldKindPrefix = "quilmare.kind.";
constexpr std::string_view kOldServerAddressKey = "quilmare.server-address";
constexpr std::string_view kAddressKey = "address";

// substr clamps the length to the text's end, so a text shorter than the prefix compares unequal
// and does not throw.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Decides where a setting lives: encoding puts a credential in the connection's secrets with a
// flags entry beside it in vpn.data, and decoding looks for it in the secrets.
bool isCredential(std::string_view key) {
  return std::find(std::begin(kCredentialKeys), std::end(kCredentialKeys), key) != std::end(kCredentialKeys);
}

enum class Kind { text, integer, boolean };

// The settings of the profile, each with its kind.
struct Setting {
  std::string_view key;
  Kind kind;
};
// Encoding, merging and decoding all go by this table: a key listed here is accepted on save,
// replaced in the stored vpn.data and read back. Decoding walks it in this order, so of several
// unreadable entries the earliest listed is the one reported.
constexpr Setting kSettings[] = {
    {"address", Kind::text},    {"port", Kind::integer}, {kUuidKey, Kind::text},     {kPublicKeyKey, Kind::text},
    {kShortIdKey, Kind::text},  {"sni", Kind::text},     {"flow", Kind::text},       {"security", Kind::text},
    {"allowInsecure", Kind::boolean},
};

// Matches the whole key, so a credential's flags entry is not itself a setting; the merge relies
// on that to keep the flags. Null means the key is not the launcher's.
const Setting* settingOf(std::string_view key) {
  for (const Setting& setting : kSettings) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

bool isOfKind(const ProviderValue& value, Kind kind) {
  switch (kind) {
    case Kind::text: return std::holds_alternative<std::string>(value);
    case Kind::integer: return std::holds_alternative<std::int64_t>(value);
    case Kind::boolean: return std::holds_alternative<bool>(value);
  }
  return false;
}

// The last line takes whatever is left to be a bool, and std::get would throw on anything else.
// The encoder calls this only after isOfKind has matched the value to one of the three kinds.
std::string encodeValue(const ProviderValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
  return std::get<bool>(value) ? "true" : "false";
}

// The inverse of encodeValue. Errors name the key but never the text, so a credential cannot end
// up in a message.
Result<ProviderValue> decodeValue(const std::string& key, const std::string& text, Kind kind) {
  switch (kind) {
    case Kind::text: return ProviderValue(text);
    case Kind::integer: {
      std::int64_t integer = 0;
      const char* end = text.data() + text.size();
      // For "443x" parsing stops at the "x", short of the end; for a number beyond 64 bits the
      // error is set. Both are refused by the check below, while a leading minus is accepted.
      const auto [stop, error] = std::from_chars(text.data(), end, integer);
      // Plain decimal only: from_chars takes neither "+" nor white space.
      if (error != std::errc() || stop != end || text.empty()) return Error("vpn.data: " + key + " is not an integer");
      return ProviderValue(integer);
    }
    case Kind::boolean:
      if (text == "true") return ProviderValue(true);
      if (text == "false") return ProviderValue(false);
      return Error("vpn.data: " + key + " is not a boolean");
  }
  return Error("vpn.data: " + key + " has an unknown kind");
}

std::string flagsKeyOf(std::string_view credential) { return std::string(credential) + std::string(kFlagsSuffix); }

}  // namespace

// Builds the whole profile from the manager, or fails at the first entry it cannot store. The
// service's load also calls it, with an empty user name, just to take the credentials from the
// result; the permissions built then are not used.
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
  // D-Bus strings end at a NUL: what follows one would be lost unseen.
  const auto holdsNul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  const auto unstorable = [](std::string_view name) {
    return Error(std::string(name) + ": a NUL character cannot be stored");
  };
  for (const auto& [key, value] : protocol.providerConfiguration) {
    const Setting* setting = settingOf(key);
    if (setting == nullptr) {
      if (holdsNul(key)) return Error("a provider configuration key holds a NUL character, which cannot be stored");
      return Error("the provider configuration key " + key + " is not a setting of the profile");
    }
    if (!isOfKind(value, setting->kind)) {
      return Error("the provider configuration entry " + key + " is of another kind");
    }
    // Only text needs this check: integers and booleans are encoded as digits and fixed words.
    if (const auto* text = std::get_if<std::string>(&value); text != nullptr && holdsNul(*text)) {
      return unstorable(key);
    }
    if (isCredential(key)) {
      connection.secrets[key] = encodeValue(value);
      // Zero is also what secretFlagsOf reads when there is no entry. It is just a default: in a
      // merge, flags already stored take precedence over it.
      connection.data[flagsKeyOf(key)] = "0";
    } else {
      connection.data[key] = encodeValue(value);
    }
  }
  // The server address is stored as the setting "address", which always holds the same text.
  const auto address = connection.data.find(std::string(kAddressKey));
  // Without an address entry the server address must be empty; with one, both must be equal.
  // Decoding fills the server address from that entry, so a mismatch accepted here would be lost
  // on the next load.
  if (address == connection.data.end() ? !protocol.serverAddress.empty() : address->second != protocol.serverAddress) {
    return Error("the server address is not the provider configuration entry address");
  }
  if (holdsNul(connection.id)) return unstorable("localizedDescription");
  if (holdsNul(connection.serviceType)) return unstorable("providerBundleIdentifier");
  return connection;
}

// Missing, empty or malformed flags count as 0: "1" gives 1, but "1x" and "-1" give 0, since the
// whole text must be an unsigned decimal.
std::uint32_t secretFlagsOf(const std::map<std::string, std::string>& data, std::string_view credential) {
  const auto flags = data.find(flagsKeyOf(credential));
  if (flags == data.end()) return 0;
  std::uint32_t value = 0;
  const char* end = flags->second.data() + flags->second.size();
  const auto [stop, error] = std::from_chars(flags->second.data(), end, value);
  return error == std::errc() && stop == end ? value : 0;
}

// The credentials whose flags keep them out of NetworkManager's store. The service opens its
// secret agent only when this is not empty.
std::map<std::string, std::string> secretsLeftToAgents(const std::map<std::string, std::string>& data,
                                                       const std::map<std::string, std::string>& credentials) {
  std::map<std::string, std::string> left;
  for (const auto& [key, value] : credentials) {
    if (!systemStores(secretFlagsOf(data, key))) left.emplace(key, value);
  }
  return left;
}

// Starts from the saved connection, so its id, uuid, type, permissions and service type win; only
// data and secrets are put together from both sides.
NetworkManagerConnection mergeNetworkManagerConnection(const NetworkManagerConnection& stored,
                                                       const NetworkManagerConnection& saved) {
  NetworkManagerConnection merged = saved;
  merged.data.clear();
  merged.secrets.clear();
  // The settings are the launcher's: those stored go, and the saved ones take their place.
  for (const auto& [key, text] : stored.data) {
    // Dropping every stored setting lets a removal take effect: if "sni" is stored but no longer
    // saved, it is gone from the result. Entries of other names, flags included, are carried over.
    if (startsWith(key, kOldKindPrefix) || key == kOldServerAddressKey || settingOf(key) != nullptr) continue;
    merged.data[key] = text;
  }
  for (const auto& [key, text] : saved.data) {
    // The flags the user chose stand; those of the settings only where there are none.
    merged.data.emplace(key, text);
  }
  for (const auto& [key, text] : saved.secrets) {
    // Has to come after both loops over the data, as it reads the flags that won there. A
    // credential left out here is the one the secret agent answers for.
    if (systemStores(secretFlagsOf(merged.data, key))) merged.secrets[key] = text;
  }
  return merged;
}

// Absent settings are skipped and unknown vpn.data entries ignored, but one malformed value fails
// the whole profile. A connection read without its secrets decodes without credentials.
Result<TunnelProviderManager> decodeNetworkManagerConnection(const NetworkManagerConnection& connection) {
  TunnelProviderManager manager;
  manager.identifier = connection.uuid;
  manager.localizedDescription = connection.id;
  TunnelProviderProtocol protocol;
  protocol.providerBundleIdentifier = connection.serviceType;
  for (const Setting& setting : kSettings) {
    // A credential is read from the secrets alone.
    const auto& entries = isCredential(setting.key) ? connection.secrets : connection.data;
    const auto entry = entries.find(std::string(setting.key));
    if (entry == entries.end()) continue;
    Result<ProviderValue> value = decodeValue(entry->first, entry->second, setting.kind);
    if (!value) return value.error();
    protocol.providerConfiguration[entry->first] = std::move(*value);
  }
  if (const auto address = connection.data.find(std::string(kAddressKey)); address != connection.data.end()) {
    protocol.serverAddress = address->second;
  }
  manager.protocolConfiguration = std::move(protocol);
  return manager;
}

// The active connection's state is checked first, so a tunnel going down reads as disconnecting
// even while its VPN state is still activated.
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
    // The service passes this state for an active connection that is not marked as a VPN, so the
    // active state alone decides.
    case kVpnUnknown:
      if (activeState == kActiveActivating) return VpnConnectionStatus::connecting;
      if (activeState == kActiveActivated) return VpnConnectionStatus::connected;
      return VpnConnectionStatus::disconnected;
    default:  // failed, disconnected, or a state this build does not know
      return VpnConnectionStatus::disconnected;
  }
}

}  // namespace quilmare
