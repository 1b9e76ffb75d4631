// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_bus.h"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "org.freedesktop.NetworkManager.Connection.Active.h"
#include "org.freedesktop.NetworkManager.Settings.Connection.h"
#include "org.freedesktop.NetworkManager.Settings.h"
#include "org.freedesktop.NetworkManager.h"

namespace quilmare {

namespace {

namespace nm = org::freedesktop::NetworkManager;

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
// What GetSettings answers a caller whom the profile's permissions leave out.
constexpr std::string_view kPermissionDenied = "org.freedesktop.NetworkManager.Settings.PermissionDenied";
constexpr const char* kActivePath = "/org/freedesktop/NetworkManager/ActiveConnection";
constexpr const char* kVpnConnectionInterface = "org.freedesktop.NetworkManager.VPN.Connection";
// Calls of one batch awaiting their answers at once: half of what the system
// bus allows a connection, so that other calls still have room.
constexpr std::size_t kMostCallsInFlight = 64;

using Setting = std::map<std::string, sdbus::Variant>;
using Settings = std::map<std::string, Setting>;

// The generated proxies with their signals unheard: the service only calls.
// Without registration they add no match rules to the bus.
class ManagerProxy final : public sdbus::ProxyInterfaces<org::freedesktop::NetworkManager_proxy> {
 public:
  explicit ManagerProxy(sdbus::IConnection& connection) : ProxyInterfaces(connection, kService, kManagerPath) {}

 private:
  void onCheckPermissions() override {}
  void onStateChanged(const uint32_t&) override {}
  void onDeviceAdded(const sdbus::ObjectPath&) override {}
  void onDeviceRemoved(const sdbus::ObjectPath&) override {}
};

class SettingsProxy final : public sdbus::ProxyInterfaces<nm::Settings_proxy> {
 public:
  explicit SettingsProxy(sdbus::IConnection& connection) : ProxyInterfaces(connection, kService, kSettingsPath) {}

 private:
  void onNewConnection(const sdbus::ObjectPath&) override {}
  void onConnectionRemoved(const sdbus::ObjectPath&) override {}
};

class ConnectionProxy final : public sdbus::ProxyInterfaces<nm::Settings::Connection_proxy> {
 public:
  ConnectionProxy(sdbus::IConnection& connection, const std::string& path)
      : ProxyInterfaces(connection, kService, path) {}

 private:
  void onUpdated() override {}
  void onRemoved() override {}
};

// The error of `method` that sdbus-c++ reported, in its parts.
Error busError(const char* method, const sdbus::Error& error) {
  return Error(method, error.getName(), error.getMessage());
}

// D-Bus's name for a connection that has closed.
constexpr std::string_view kDisconnected = "org.freedesktop.DBus.Error.Disconnected";

template <class T>
T valueOr(const Settings& settings, const std::string& setting, const std::string& key, T fallback = T()) {
  const auto section = settings.find(setting);
  if (section == settings.end()) return fallback;
  const auto entry = section->second.find(key);
  if (entry == section->second.end() || !entry->second.containsValueOfType<T>()) return fallback;
  return entry->second.get<T>();
}

Settings toSettings(const NetworkManagerConnection& connection) {
  return {
      {"connection",
       {{"id", sdbus::Variant(connection.id)},
        {"uuid", sdbus::Variant(connection.uuid)},
        {"type", sdbus::Variant(connection.type)},
        {"autoconnect", sdbus::Variant(connection.autoconnect)},
        {"permissions", sdbus::Variant(connection.permissions)}}},
      {"vpn",
       {{"service-type", sdbus::Variant(connection.serviceType)},
        {"data", sdbus::Variant(connection.data)},
        {"secrets", sdbus::Variant(connection.secrets)}}},
  };
}

using Strings = std::map<std::string, std::string>;

NetworkManagerConnection fromSettings(const Settings& settings) {
  NetworkManagerConnection connection;
  connection.id = valueOr<std::string>(settings, "connection", "id");
  connection.uuid = valueOr<std::string>(settings, "connection", "uuid");
  connection.type = valueOr<std::string>(settings, "connection", "type");
  connection.autoconnect = valueOr<bool>(settings, "connection", "autoconnect", true);
  connection.permissions = valueOr<std::vector<std::string>>(settings, "connection", "permissions");
  connection.serviceType = valueOr<std::string>(settings, "vpn", "service-type");
  connection.data = valueOr<Strings>(settings, "vpn", "data");
  return connection;
}

// A listing reads a few keys of each profile's settings. Decoding the whole
// reply into maps of variants (a message of its own for each value) cost
// about three times the round trip per profile; what a listing does not
// look at is read past instead.

// The length of the complete type that `signature` starts with.
std::size_t completeTypeLength(std::string_view signature) {
  if (signature.empty()) return 0;
  if (signature[0] == 'a') return 1 + completeTypeLength(signature.substr(1));
  if (signature[0] != '(' && signature[0] != '{') return 1;
  int depth = 0;
  for (std::size_t at = 0; at < signature.size(); ++at) {
    if (signature[at] == '(' || signature[at] == '{') ++depth;
    if ((signature[at] == ')' || signature[at] == '}') && --depth == 0) return at + 1;
  }
  return signature.size();
}

bool skipValue(sdbus::Message& message, std::string_view type);

// Reads past one value of each complete type of `signature` in turn.
void skipValues(sdbus::Message& message, std::string_view signature) {
  for (std::size_t at = 0; at < signature.size();) {
    const std::size_t length = completeTypeLength(signature.substr(at));
    (void)skipValue(message, signature.substr(at, length));
    at += length;
  }
}

// Reads past the variant that comes next, present for certain.
void skipVariant(sdbus::Message& message) {
  std::string type;
  std::string contents;
  message.peekType(type, contents);
  message.enterVariant(contents);
  skipValues(message, contents);
  message.exitVariant();
}

template <class T>
bool skipBasic(sdbus::Message& message) {
  T value;
  return static_cast<bool>(message >> value);
}

// Reads past one value of the complete type `type` without keeping it;
// false, with the message's flag to clear, when the array it is in has no
// more.
bool skipValue(sdbus::Message& message, std::string_view type) {
  switch (type[0]) {
    case 'a': {
      const std::string element(type.substr(1));
      if (!message.enterContainer(element)) return false;
      if (element[0] == '{') {
        const std::string entry = element.substr(1, element.size() - 2);
        while (message.enterDictEntry(entry)) {
          skipValues(message, entry);
          message.exitDictEntry();
        }
      } else if (element == "v") {
        // The end of an array of variants shows only when reading one.
        for (sdbus::Variant value; message >> value;) {
        }
      } else {
        while (skipValue(message, element)) {
        }
      }
      message.clearFlags();
      message.exitContainer();
      return true;
    }
    case '(': {
      const std::string members(type.substr(1, type.size() - 2));
      if (!message.enterStruct(members)) return false;
      skipValues(message, members);
      message.exitStruct();
      return true;
    }
    case 'v':
      skipVariant(message);
      return true;
    case 'y': return skipBasic<std::uint8_t>(message);
    case 'b': return skipBasic<bool>(message);
    case 'n': return skipBasic<std::int16_t>(message);
    case 'q': return skipBasic<std::uint16_t>(message);
    case 'i': return skipBasic<std::int32_t>(message);
    case 'u': return skipBasic<std::uint32_t>(message);
    case 'x': return skipBasic<std::int64_t>(message);
    case 't': return skipBasic<std::uint64_t>(message);
    case 'd': return skipBasic<double>(message);
    case 's': return skipBasic<char*>(message);
    case 'o': return skipBasic<sdbus::ObjectPath>(message);
    case 'g': return skipBasic<sdbus::Signature>(message);
    case 'h': return skipBasic<sdbus::UnixFd>(message);
    default: throw std::invalid_argument("a D-Bus type unknown: " + std::string(type));
  }
}

// Reads the variant that comes next into `value` when it holds a T, as
// valueOr takes a value; otherwise reads past it.
template <class T>
void readVariant(sdbus::Message& message, T& value) {
  std::string type;
  std::string contents;
  message.peekType(type, contents);
  message.enterVariant(contents);
  if (contents == sdbus::signature_of<T>::str()) {
    message >> value;
  } else {
    skipValues(message, contents);
  }
  message.exitVariant();
}

// What fromSettings gives of a GetSettings reply (the first of any setting
// or key given twice counts, as in a map), read off the reply.
NetworkManagerConnection readListedSettings(sdbus::Message& reply) {
  NetworkManagerConnection connection;
  connection.autoconnect = true;
  bool connectionSeen = false;
  bool vpnSeen = false;
  reply.enterContainer("{sa{sv}}");
  while (reply.enterDictEntry("sa{sv}")) {
    std::string name;
    reply >> name;
    const bool isConnection = name == "connection" && !connectionSeen;
    const bool isVpn = name == "vpn" && !vpnSeen;
    connectionSeen = connectionSeen || isConnection;
    vpnSeen = vpnSeen || isVpn;
    if (!isConnection && !isVpn) {
      (void)skipValue(reply, "a{sv}");
      reply.exitDictEntry();
      continue;
    }
    // The first of each key counts.
    unsigned taken = 0;
    const auto take = [&reply, &taken](unsigned bit, auto& field) {
      if ((taken & bit) != 0) return skipVariant(reply);
      taken |= bit;
      readVariant(reply, field);
    };
    reply.enterContainer("{sv}");
    while (reply.enterDictEntry("sv")) {
      std::string key;
      reply >> key;
      if (isConnection && key == "id") {
        take(1u << 0, connection.id);
      } else if (isConnection && key == "uuid") {
        take(1u << 1, connection.uuid);
      } else if (isConnection && key == "type") {
        take(1u << 2, connection.type);
      } else if (isConnection && key == "autoconnect") {
        take(1u << 3, connection.autoconnect);
      } else if (isConnection && key == "permissions") {
        take(1u << 4, connection.permissions);
      } else if (isVpn && key == "service-type") {
        take(1u << 5, connection.serviceType);
      } else if (isVpn && key == "data") {
        take(1u << 6, connection.data);
      } else {
        skipVariant(reply);
      }
      reply.exitDictEntry();
    }
    reply.clearFlags();
    reply.exitContainer();
    reply.exitDictEntry();
  }
  reply.clearFlags();
  reply.exitContainer();
  return connection;
}

// Dispatches what comes in on `connection` until `done` holds. Every call in
// flight has its timeout, which the poll data's timeout includes, so this ends.
template <class Done>
void processUntil(sdbus::IConnection& connection, Done&& done) {
  while (!done()) {
    if (connection.processPendingRequest()) continue;
    const sdbus::IConnection::PollData data = connection.getEventLoopPollData();
    pollfd descriptor{data.fd, data.events, 0};
    (void)::poll(&descriptor, 1, data.getPollTimeout());
  }
}

}  // namespace

struct NetworkManagerBus::ConnectionState {
  // Runs `call`, turning what sdbus-c++ throws into the error of `method`; a
  // connection found closed stays closed.
  template <class Call>
  auto callBus(const char* method, Call&& call) -> Result<decltype(call())> {
    try {
      if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return {};
      } else {
        return call();
      }
    } catch (const sdbus::Error& error) {
      if (error.getName() == kDisconnected) closed = true;
      return busError(method, error);
    } catch (const std::exception& error) {
      return Error(method, "", error.what());
    }
  }

  std::unique_ptr<sdbus::IConnection> connection;
  bool closed = false;
  std::chrono::milliseconds timeout{};
  // The unique name that owns NetworkManager's name, whose announcements count.
  std::string owner;
  std::vector<sdbus::Slot> matches;
  std::vector<SettingsChange> changes;
  std::vector<ActiveChange> activeChanges;
  // The whole settings of each VPN profile as last read, until a change of
  // it is announced: what an update sends back beside ours.
  std::map<std::string, Settings> stored;

  // Keeps `settings` of the profile at `path` when it is a VPN's.
  void keep(const std::string& path, const Settings& settings) {
    if (valueOr<std::string>(settings, "connection", "type") == "vpn") stored[path] = settings;
  }
};

NetworkManagerBus::NetworkManagerBus(std::unique_ptr<ConnectionState> state) : state_(std::move(state)) {}
NetworkManagerBus::~NetworkManagerBus() = default;

Result<std::unique_ptr<NetworkManagerBus>> NetworkManagerBus::open(std::chrono::milliseconds timeout) {
  auto state = std::make_unique<ConnectionState>();
  if (Status opened = state->callBus("the system bus", [&] { state->connection = sdbus::createSystemBusConnection(); });
      !opened) {
    return opened.error();
  }
  state->connection->setMethodCallTimeout(timeout);
  state->timeout = timeout;
  return std::unique_ptr<NetworkManagerBus>(new NetworkManagerBus(std::move(state)));
}

bool NetworkManagerBus::closed() const { return state_->closed; }

ServiceEvents NetworkManagerBus::events() {
  if (state_->closed) return {};
  const Result<sdbus::IConnection::PollData> data =
      state_->callBus("the system bus", [&] { return state_->connection->getEventLoopPollData(); });
  // A connection that cannot tell what it waits for is looked at again at once.
  if (!data) return {{}, std::chrono::steady_clock::now()};
  ServiceEvents events{{{data->fd, data->events}}, std::nullopt};
  if (const auto timeout = data->getRelativeTimeout()) events.deadline = std::chrono::steady_clock::now() + *timeout;
  return events;
}

Status NetworkManagerBus::sync() {
  // A property, as NetworkManager's policy lets every user ask for those
  // (and no other peer method, Peer.Ping among them).
  Status answered = state_->callBus("Get", [&] {
    const auto manager = sdbus::createProxy(*state_->connection, kService, kManagerPath);
    (void)manager->getProperty("Version").onInterface(kService);
  });
  if (!answered) return answered;
  return takeIncoming();
}

Result<bool> NetworkManagerBus::networkManagerHasOwner() {
  return state_->callBus("NameHasOwner", [&] {
    const auto bus = sdbus::createProxy(*state_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kService))
        .storeResultsTo(owned);
    return owned;
  });
}

Status NetworkManagerBus::watch() {
  ConnectionState& state = *state_;
  if (!state.matches.empty()) return {};
  using Kind = SettingsChange::Kind;
  using ActiveKind = ActiveChange::Kind;
  // Anyone may send a signal of these names: only NetworkManager's count.
  const auto announce = [&state](Kind kind) {
    return [&state, kind](sdbus::Message& message) {
      if (message.getSender() != state.owner) return;
      std::string path;
      if (kind == Kind::updated) {
        path = message.getPath();
      } else {
        sdbus::ObjectPath named;
        message >> named;
        path = named;
      }
      state.stored.erase(path);
      state.changes.push_back({kind, std::move(path)});
    };
  };
  const auto announceState = [&state](ActiveKind kind) {
    return [&state, kind](sdbus::Message& message) {
      if (message.getSender() != state.owner) return;
      ActiveChange change{kind, message.getPath()};
      message >> change.state >> change.reason;
      state.activeChanges.push_back(std::move(change));
    };
  };
  const auto announceList = [&state](sdbus::Message& message) {
    if (message.getSender() != state.owner) return;
    std::string interface;
    std::map<std::string, sdbus::Variant> changed;
    std::vector<std::string> invalidated;
    message >> interface >> changed >> invalidated;
    const auto list = changed.find("ActiveConnections");
    if (list != changed.end() && list->second.containsValueOfType<std::vector<sdbus::ObjectPath>>()) {
      const auto paths = list->second.get<std::vector<sdbus::ObjectPath>>();
      state.activeChanges.push_back({ActiveKind::list, {}, std::vector<std::string>(paths.begin(), paths.end())});
    } else if (list != changed.end() ||
               std::find(invalidated.begin(), invalidated.end(), "ActiveConnections") != invalidated.end()) {
      state.activeChanges.push_back({ActiveKind::lost, {}});
    }
  };
  return state.callBus("AddMatch", [&] {
    // Matched before the owner is asked, so that no change between the two is missed.
    state.matches.push_back(state.connection->addMatch(
        "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + std::string(kService) +
            "'",
        [&state](sdbus::Message& message) {
          if (message.getSender() != "org.freedesktop.DBus") return;
          std::string name, oldOwner, newOwner;
          message >> name >> oldOwner >> newOwner;
          state.owner = newOwner;
          state.stored.clear();
          state.changes.push_back({Kind::ownerChanged, {}});
          state.activeChanges.push_back({ActiveKind::lost, {}});
        }));
    const std::string settings = std::string("type='signal',path_namespace='") + kSettingsPath + "',interface='";
    state.matches.push_back(state.connection->addMatch(
        settings + "org.freedesktop.NetworkManager.Settings',member='NewConnection'", announce(Kind::added)));
    state.matches.push_back(state.connection->addMatch(
        settings + "org.freedesktop.NetworkManager.Settings',member='ConnectionRemoved'", announce(Kind::removed)));
    state.matches.push_back(
        state.connection->addMatch(settings + kConnectionInterface + "',member='Updated'", announce(Kind::updated)));
    const std::string actives = std::string("type='signal',path_namespace='") + kActivePath + "',interface='";
    state.matches.push_back(state.connection->addMatch(
        actives + nm::Connection::Active_proxy::INTERFACE_NAME + "',member='StateChanged'",
        announceState(ActiveKind::state)));
    state.matches.push_back(state.connection->addMatch(
        actives + kVpnConnectionInterface + "',member='VpnStateChanged'", announceState(ActiveKind::vpnState)));
    state.matches.push_back(state.connection->addMatch(
        std::string("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='") +
            kManagerPath + "',arg0='" + kService + "'",
        announceList));
    const auto bus = sdbus::createProxy(*state.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    try {
      bus->callMethod("GetNameOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kService))
          .storeResultsTo(state.owner);
    } catch (const sdbus::Error&) {
      state.owner.clear();  // no owner now: its coming is announced
    }
  });
}

Status NetworkManagerBus::takeIncoming() {
  return state_->callBus("the system bus", [&] {
    while (state_->connection->processPendingRequest()) {
    }
  });
}

Result<std::vector<NetworkManagerBus::SettingsChange>> NetworkManagerBus::takeSettingsChanges() {
  Status drained = takeIncoming();
  std::vector<SettingsChange> changes = std::move(state_->changes);
  state_->changes.clear();
  if (!drained) return drained.error();
  return changes;
}

Result<std::vector<NetworkManagerBus::ActiveChange>> NetworkManagerBus::takeActiveChanges() {
  Status drained = takeIncoming();
  std::vector<ActiveChange> changes = std::move(state_->activeChanges);
  state_->activeChanges.clear();
  if (!drained) return drained.error();
  return changes;
}

Result<std::string> NetworkManagerBus::addConnection(const NetworkManagerConnection& connection, std::uint32_t flags) {
  return state_->callBus("AddConnection2", [&] {
    SettingsProxy settings(*state_->connection);
    return std::string(std::get<0>(settings.AddConnection2(toSettings(connection), flags, Setting{})));
  });
}

Result<std::string> NetworkManagerBus::connectionByUuid(const std::string& uuid) {
  return state_->callBus("GetConnectionByUuid", [&] {
    SettingsProxy settings(*state_->connection);
    return std::string(settings.GetConnectionByUuid(uuid));
  });
}

Result<std::vector<std::string>> NetworkManagerBus::listConnections() {
  return state_->callBus("ListConnections", [&] {
    SettingsProxy settings(*state_->connection);
    const std::vector<sdbus::ObjectPath> paths = settings.ListConnections();
    return std::vector<std::string>(paths.begin(), paths.end());
  });
}

Status NetworkManagerBus::updateConnection(const std::string& path, const NetworkManagerConnection& connection,
                                           std::uint32_t flags) {
  ConnectionProxy proxy(*state_->connection, path);
  // A change announced meanwhile makes what was read stale.
  if (Status taken = takeIncoming(); !taken) return taken.error();
  const auto kept = state_->stored.find(path);
  Result<Settings> stored = kept != state_->stored.end()
                                ? Result<Settings>(kept->second)
                                : state_->callBus("GetSettings", [&] { return proxy.GetSettings(); });
  if (!stored) return stored.error();
  // Update2 replaces every setting: what the user set beside ours goes back as it came.
  Settings ours = toSettings(connection);
  for (const char* key : {"id", "permissions"}) (*stored)["connection"][key] = ours["connection"][key];
  for (const char* key : {"service-type", "data", "secrets"}) (*stored)["vpn"][key] = ours["vpn"][key];
  state_->stored.erase(path);
  return state_->callBus("Update2", [&] { (void)proxy.Update2(*stored, flags, Setting{}); });
}

Result<NetworkManagerConnection> NetworkManagerBus::connectionSettings(const std::string& path, bool withSecrets) {
  ConnectionProxy proxy(*state_->connection, path);
  const Result<Settings> settings = state_->callBus("GetSettings", [&] { return proxy.GetSettings(); });
  if (!settings) return settings.error();
  // What was announced before the answer came first: it cannot make the
  // answer stale.
  if (Status taken = takeIncoming(); !taken) return taken.error();
  state_->keep(path, *settings);
  NetworkManagerConnection connection = fromSettings(*settings);
  if (withSecrets) {
    const Result<Settings> secrets = state_->callBus("GetSecrets", [&] { return proxy.GetSecrets("vpn"); });
    if (!secrets) return secrets.error();
    connection.secrets = valueOr<Strings>(*secrets, "vpn", "secrets");
  }
  return connection;
}

std::vector<Result<NetworkManagerConnection>> NetworkManagerBus::connectionsSettings(
    const std::vector<std::string>& paths) {
  std::vector<std::optional<Result<NetworkManagerConnection>>> answers(paths.size());
  std::size_t next = 0;
  std::size_t inFlight = 0;
  // Plain proxies: they only carry the calls, and add no match rule to the bus.
  std::vector<std::unique_ptr<sdbus::IProxy>> proxies;
  proxies.reserve(paths.size());
  const auto send = [&](std::size_t index) {
    Result<bool> sent = state_->callBus("GetSettings", [&] {
      proxies.push_back(sdbus::createProxy(*state_->connection, kService, paths[index]));
      const auto& proxy = proxies.back();
      proxy->callMethod(
          proxy->createMethodCall(kConnectionInterface, "GetSettings"),
          [this, &paths, &answers, &inFlight, index](sdbus::MethodReply& reply, const sdbus::Error* error) {
            --inFlight;
            try {
              if (error != nullptr && error->getName() == kPermissionDenied) {
                // Another user's private profile: it cannot be the user's
                // own, and reads as a profile of no kind.
                answers[index] = NetworkManagerConnection();
                return;
              }
              if (error != nullptr) {
                answers[index] = busError("GetSettings", *error);
                return;
              }
              NetworkManagerConnection connection = readListedSettings(reply);
              if (connection.type == "vpn") {
                // An update of the profile sends these back.
                reply.rewind(true);
                Settings settings;
                reply >> settings;
                state_->keep(paths[index], settings);
              }
              answers[index] = std::move(connection);
            } catch (const std::exception& thrown) {
              answers[index] = failedUnexpectedly(thrown);
            }
          },
          state_->timeout);
      return true;
    });
    if (sent) {
      ++inFlight;
    } else {
      answers[index] = sent.error();
    }
  };
  // The bus daemon refuses calls beyond a number awaiting their answers on one
  // connection (128 on the system bus): the rest wait for room.
  Status processed = state_->callBus("GetSettings", [&] {
    for (;;) {
      while (next < paths.size() && inFlight < kMostCallsInFlight) send(next++);
      if (inFlight == 0) break;
      processUntil(*state_->connection,
                   [&] { return inFlight == 0 || (next < paths.size() && inFlight < kMostCallsInFlight); });
    }
  });
  if (!processed) {
    // The connection failed under the calls: those unanswered share its error.
    for (auto& answer : answers) {
      if (!answer) answer = processed.error();
    }
  }
  std::vector<Result<NetworkManagerConnection>> settings;
  settings.reserve(paths.size());
  for (auto& answer : answers) settings.push_back(std::move(*answer));
  return settings;
}

Result<std::string> NetworkManagerBus::activateConnection(const std::string& path) {
  return state_->callBus("ActivateConnection", [&] {
    ManagerProxy manager(*state_->connection);
    return std::string(manager.ActivateConnection(sdbus::ObjectPath(path), sdbus::ObjectPath("/"), sdbus::ObjectPath("/")));
  });
}

Result<std::vector<std::string>> NetworkManagerBus::activeConnections() {
  return state_->callBus("ActiveConnections", [&] {
    ManagerProxy manager(*state_->connection);
    const std::vector<sdbus::ObjectPath> paths = manager.ActiveConnections();
    return std::vector<std::string>(paths.begin(), paths.end());
  });
}

Result<NetworkManagerBus::ActiveConnection> NetworkManagerBus::activeConnection(const std::string& activePath) {
  return state_->callBus("GetAll", [&] {
    const auto proxy = sdbus::createProxy(*state_->connection, kService, activePath);
    std::map<std::string, sdbus::Variant> properties;
    proxy->callMethod("GetAll").onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string(nm::Connection::Active_proxy::INTERFACE_NAME)).storeResultsTo(properties);
    ActiveConnection active;
    const auto take = [&properties](const char* name, auto& field) {
      const auto found = properties.find(name);
      using Field = std::remove_reference_t<decltype(field)>;
      if (found != properties.end() && found->second.containsValueOfType<Field>()) field = found->second.get<Field>();
    };
    take("Uuid", active.uuid);
    take("State", active.state);
    take("Vpn", active.vpn);
    return active;
  });
}

Result<std::uint32_t> NetworkManagerBus::vpnState(const std::string& activePath) {
  return state_->callBus("VpnState", [&] {
    const auto proxy = sdbus::createProxy(*state_->connection, kService, activePath);
    const sdbus::Variant state = proxy->getProperty("VpnState").onInterface(kVpnConnectionInterface);
    return state.get<std::uint32_t>();
  });
}

Status NetworkManagerBus::deactivateConnection(const std::string& activePath) {
  return state_->callBus("DeactivateConnection", [&] {
    ManagerProxy manager(*state_->connection);
    manager.DeactivateConnection(sdbus::ObjectPath(activePath));
  });
}

}  // namespace quilmare
