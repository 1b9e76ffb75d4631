// SPDX-License-Identifier: Apache-2.0
#include "platform/local_vpn/local_vpn_store.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/random_uuid.h"

namespace quilmare {

namespace {

using nlohmann::json;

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

// Members of the format at each level; all others are kept as they were.
bool isKnownStoreMember(const std::string& name) { return name == "configurations"; }
bool isKnownEntryMember(const std::string& name) {
  return name == "identifier" || name == "localizedDescription" || name == "protocolConfiguration";
}
bool isKnownProtocolMember(const std::string& name) {
  return name == "providerBundleIdentifier" || name == "serverAddress" || name == "providerConfiguration";
}

// Writes a store as indented JSON. Unknown members are written compact, on
// one line each: indenting them would make a deeply nested one quadratic in
// size.
class StoreWriter {
 public:
  std::string text;

  // "{" or "[" for an object or array whose elements lie on lines of their
  // own; its closing bracket at `indent` spaces.
  void open(char bracket) {
    text.push_back(bracket);
    hasElements_.push_back(false);
  }
  void close(char bracket, int indent) {
    if (hasElements_.back()) newline(indent);
    text.push_back(bracket);
    hasElements_.pop_back();
  }
  // A new element, at `indent`, of the array open now.
  void element(int indent) {
    if (hasElements_.back()) text.push_back(',');
    hasElements_.back() = true;
    newline(indent);
  }
  // A new member, at `indent`, of the object open now: its name and ": ".
  void key(int indent, const std::string& name) {
    element(indent);
    text += json(name).dump();
    text += ": ";
  }
  template <class T>
  void scalar(const T& value) {
    text += json(value).dump();
  }
  // `value`, of any depth, compact: an explicit stack, never recursion.
  void compact(const json& value) {
    struct Level {
      json::const_iterator next, end;
      bool object, first;
    };
    std::vector<Level> levels;
    const auto enter = [&](const json& v) {
      if (!v.is_structured()) {
        text += v.dump();
      } else {
        text.push_back(v.is_object() ? '{' : '[');
        levels.push_back({v.cbegin(), v.cend(), v.is_object(), true});
      }
    };
    enter(value);
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.end) {
        text.push_back(level.object ? '}' : ']');
        levels.pop_back();
        continue;
      }
      if (!level.first) text.push_back(',');
      level.first = false;
      if (level.object) {
        text += json(level.next.key()).dump();
        text.push_back(':');
      }
      const json& child = *level.next;
      ++level.next;
      enter(child);  // may grow `levels`: `level` is not used after this
    }
  }
  // Every member of `object` that `known` does not claim, at `indent`.
  template <class Known>
  void unknownMembers(int indent, const json& object, Known known) {
    for (auto member = object.cbegin(); member != object.cend(); ++member) {
      if (known(member.key())) continue;
      key(indent, member.key());
      compact(*member);
    }
  }

 private:
  void newline(int indent) {
    text.push_back('\n');
    text.append(static_cast<std::size_t>(indent), ' ');
  }
  std::vector<bool> hasElements_;
};

Status checkStorable(const TunnelProviderManager& configuration) {
  if (!isVpnStoreIdentifier(configuration.identifier)) return Error("the configuration has no store identifier");
  if (!configuration.protocolConfiguration) return Error("the configuration has no protocol configuration");
  return {};
}

// One entry at `indent`, with the unknown members of `old` (an entry as
// read, or null).
void writeEntry(StoreWriter& out, int indent, const TunnelProviderManager& configuration, const json* old) {
  const TunnelProviderProtocol& protocol = *configuration.protocolConfiguration;
  out.open('{');
  out.key(indent + 2, "identifier");
  out.scalar(configuration.identifier);
  if (configuration.localizedDescription) {
    out.key(indent + 2, "localizedDescription");
    out.scalar(*configuration.localizedDescription);
  }
  out.key(indent + 2, "protocolConfiguration");
  out.open('{');
  out.key(indent + 4, "providerBundleIdentifier");
  out.scalar(protocol.providerBundleIdentifier);
  out.key(indent + 4, "serverAddress");
  out.scalar(protocol.serverAddress);
  out.key(indent + 4, "providerConfiguration");
  out.open('{');
  for (const auto& [key, value] : protocol.providerConfiguration) {
    out.key(indent + 6, key);
    std::visit([&out](const auto& v) { out.scalar(v); }, value);
  }
  out.close('}', indent + 4);
  if (old != nullptr) out.unknownMembers(indent + 4, old->at("protocolConfiguration"), isKnownProtocolMember);
  out.close('}', indent + 2);
  if (old != nullptr) out.unknownMembers(indent + 2, *old, isKnownEntryMember);
  out.close('}', indent);
}

// Runs `write`, turning the reader's complaint about a text into ours: its
// message quotes the offending bytes, which may be a credential's.
template <class Write>
Result<std::string> written(Write write) {
  try {
    return write();
  } catch (const json::exception&) {
    return Error("a text of the configuration is not valid UTF-8");
  }
}

}  // namespace

// The document the store was read from, and where each entry lies in it.
struct VpnStore::Unknown {
  json document;
  std::map<std::string, std::size_t> entries;  // by identifier: index in "configurations"
};

VpnStore::VpnStore(std::vector<TunnelProviderManager> configurations) : configurations(std::move(configurations)) {}
VpnStore::VpnStore(VpnStore&&) noexcept = default;
VpnStore& VpnStore::operator=(VpnStore&&) noexcept = default;
VpnStore::~VpnStore() = default;

Result<VpnStore> parseVpnStore(std::string_view bytes) {
  // The reader builds the document without recursion, and frees it so too.
  auto unknown = std::make_unique<VpnStore::Unknown>();
  try {
    unknown->document = json::parse(bytes.begin(), bytes.end());
  } catch (const json::parse_error& error) {
    return invalid("not JSON (at byte " + std::to_string(error.byte) + ")");
  } catch (const json::exception&) {
    return invalid("not JSON");
  }
  const json& document = unknown->document;
  if (!document.is_object()) return invalid("not a JSON object");
  const auto list = document.find("configurations");
  if (list == document.end() || !list->is_array()) return invalid("\"configurations\" is not an array");
  VpnStore store;
  store.configurations.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto manager = readEntry((*list)[i], i);
    if (!manager) return manager.error();
    if (!unknown->entries.emplace(manager->identifier, i).second) {
      return invalid(entryName(i) + ": its identifier is another configuration's");
    }
    store.configurations.push_back(std::move(*manager));
  }
  store.unknown_ = std::move(unknown);
  return store;
}

Result<std::string> formatVpnStore(const VpnStore& store) {
  for (const TunnelProviderManager& configuration : store.configurations) {
    if (Status storable = checkStorable(configuration); !storable) return storable.error();
  }
  const VpnStore::Unknown* unknown = store.unknown_.get();
  auto bytes = written([&] {
    StoreWriter out;
    out.open('{');
    out.key(2, "configurations");
    out.open('[');
    for (const TunnelProviderManager& configuration : store.configurations) {
      const json* old = nullptr;
      if (unknown != nullptr) {
        if (const auto found = unknown->entries.find(configuration.identifier); found != unknown->entries.end()) {
          old = &unknown->document.at("configurations").at(found->second);
        }
      }
      out.element(4);
      writeEntry(out, 4, configuration, old);
    }
    out.close(']', 2);
    if (unknown != nullptr) out.unknownMembers(2, unknown->document, isKnownStoreMember);
    out.close('}', 0);
    out.text.push_back('\n');
    return std::move(out.text);
  });
  if (bytes && bytes->size() > kMaxVpnStoreBytes) {
    return Error("the store would be larger than " + std::to_string(kMaxVpnStoreBytes) + " bytes");
  }
  return bytes;
}

Result<std::string> formatVpnStoreEntry(const TunnelProviderManager& configuration) {
  if (Status storable = checkStorable(configuration); !storable) return storable.error();
  return written([&] {
    StoreWriter out;
    writeEntry(out, 0, configuration, nullptr);
    out.text.push_back('\n');
    return std::move(out.text);
  });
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

Result<std::string> makeVpnStoreIdentifier() { return makeRandomUuid(); }

}  // namespace quilmare
