#include "platform/local_vpn/local_vpn_store.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace quilmare {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Containers a store nests: the store, its list, an entry, the protocol
// configuration, the provider configuration.
constexpr int kMaxStoreDepth = 5;

// A first pass that only measures nesting, so that a deep document is turned
// away before anything is built from it (a DOM of millions of nested arrays
// would take gigabytes).
class DepthCheck final : public nlohmann::json_sax<json> {
 public:
  bool tooDeep = false;
  std::size_t errorByte = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    errorByte = position;
    return false;
  }

 private:
  int depth_ = 0;

  bool enter() {
    if (++depth_ <= kMaxStoreDepth) return true;
    tooDeep = true;
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
};

Error invalid(const std::string& reason) { return Error("not a valid store: " + reason); }

std::string entryName(std::size_t index) { return "configuration " + std::to_string(index + 1); }

// The text held by member `name` of `object`, or nothing when it is absent or
// of another kind.
const std::string* textMember(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

Result<ProviderConfiguration> readProviderConfiguration(const json& object, const std::string& where) {
  ProviderConfiguration configuration;
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) {
      configuration.emplace(key, value.get<std::string>());
    } else if (value.is_boolean()) {
      configuration.emplace(key, value.get<bool>());
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
      configuration.emplace(key, value.get<std::int64_t>());
    } else if (value.is_number_unsigned() &&
               value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      configuration.emplace(key, static_cast<std::int64_t>(value.get<std::uint64_t>()));
    } else {
      // The key is not quoted either: the file may be anything.
      return invalid(where + ": a providerConfiguration value is not a text, a 64-bit integer or a boolean");
    }
  }
  return configuration;
}

Result<TunnelProviderManager> readEntry(const json& entry, std::size_t index) {
  const std::string where = entryName(index);
  if (!entry.is_object()) return invalid(where + " is not an object");
  const std::string* identifier = textMember(entry, "identifier");
  if (identifier == nullptr || !isVpnStoreIdentifier(*identifier)) {
    return invalid(where + ": \"identifier\" is not a lower-case UUID");
  }
  TunnelProviderManager manager;
  manager.identifier = *identifier;
  if (const auto description = entry.find("localizedDescription"); description != entry.end()) {
    if (!description->is_string()) return invalid(where + ": \"localizedDescription\" is not a text");
    manager.localizedDescription = description->get<std::string>();
  }
  const auto protocol = entry.find("protocolConfiguration");
  if (protocol == entry.end() || !protocol->is_object()) {
    return invalid(where + ": \"protocolConfiguration\" is not an object");
  }
  const std::string* bundle = textMember(*protocol, "providerBundleIdentifier");
  if (bundle == nullptr) return invalid(where + ": \"providerBundleIdentifier\" is not a text");
  const std::string* server = textMember(*protocol, "serverAddress");
  if (server == nullptr) return invalid(where + ": \"serverAddress\" is not a text");
  const auto provider = protocol->find("providerConfiguration");
  if (provider == protocol->end() || !provider->is_object()) {
    return invalid(where + ": \"providerConfiguration\" is not an object");
  }
  auto configuration = readProviderConfiguration(*provider, where);
  if (!configuration) return configuration.error();
  manager.protocolConfiguration =
      TunnelProviderProtocol{*bundle, std::move(*configuration), *server};
  return manager;
}

Result<ordered_json> entryJson(const TunnelProviderManager& configuration) {
  if (!isVpnStoreIdentifier(configuration.identifier)) {
    return Error("the configuration has no store identifier");
  }
  if (!configuration.protocolConfiguration) return Error("the configuration has no protocol configuration");
  const TunnelProviderProtocol& protocol = *configuration.protocolConfiguration;
  ordered_json provider = ordered_json::object();
  for (const auto& setting : protocol.providerConfiguration) {
    std::visit([&provider, &setting](const auto& value) { provider[setting.first] = value; }, setting.second);
  }
  ordered_json entry = ordered_json::object();
  entry["identifier"] = configuration.identifier;
  if (configuration.localizedDescription) entry["localizedDescription"] = *configuration.localizedDescription;
  entry["protocolConfiguration"] = {{"providerBundleIdentifier", protocol.providerBundleIdentifier},
                                    {"serverAddress", protocol.serverAddress},
                                    {"providerConfiguration", std::move(provider)}};
  return entry;
}

Result<std::string> dumped(const ordered_json& document) {
  try {
    return document.dump(2) + "\n";
  } catch (const json::exception&) {
    // Its message quotes the offending bytes, which may be a credential's.
    return Error("a text of the configuration is not valid UTF-8");
  }
}

}  // namespace

Result<std::vector<TunnelProviderManager>> parseVpnStore(std::string_view bytes) {
  DepthCheck check;
  if (!json::sax_parse(bytes.begin(), bytes.end(), &check)) {
    if (check.tooDeep) return invalid("nested deeper than a store is");
    return invalid("not JSON (at byte " + std::to_string(check.errorByte) + ")");
  }
  json document;
  try {
    document = json::parse(bytes.begin(), bytes.end());
  } catch (const json::exception&) {
    return invalid("not JSON");
  }
  if (!document.is_object()) return invalid("not a JSON object");
  const auto list = document.find("configurations");
  if (list == document.end() || !list->is_array()) return invalid("\"configurations\" is not an array");
  std::vector<TunnelProviderManager> configurations;
  configurations.reserve(list->size());
  std::set<std::string> identifiers;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto manager = readEntry((*list)[i], i);
    if (!manager) return manager.error();
    if (!identifiers.insert(manager->identifier).second) {
      return invalid(entryName(i) + ": its identifier is another configuration's");
    }
    configurations.push_back(std::move(*manager));
  }
  return configurations;
}

Result<std::string> formatVpnStore(const std::vector<TunnelProviderManager>& configurations) {
  ordered_json list = ordered_json::array();
  for (const TunnelProviderManager& configuration : configurations) {
    auto entry = entryJson(configuration);
    if (!entry) return entry.error();
    list.push_back(std::move(*entry));
  }
  ordered_json document = ordered_json::object();
  document["configurations"] = std::move(list);
  return dumped(document);
}

Result<std::string> formatVpnStoreEntry(const TunnelProviderManager& configuration) {
  auto entry = entryJson(configuration);
  if (!entry) return entry.error();
  return dumped(*entry);
}

bool isVpnStoreIdentifier(std::string_view identifier) {
  if (identifier.size() != 36) return false;
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    const char c = identifier[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> makeVpnStoreIdentifier() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("getrandom", "16 bytes", errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace quilmare
