// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_bus.h"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>

#include <exception>
#include <map>
#include <utility>

#include "org.freedesktop.NetworkManager.Connection.Active.h"
#include "org.freedesktop.NetworkManager.Settings.Connection.h"
#include "org.freedesktop.NetworkManager.Settings.h"
#include "org.freedesktop.NetworkManager.h"

namespace quilmare {

namespace {

namespace nm = org::freedesktop::NetworkManager;

// Used both as the destination of calls and as the name whose owner is asked for and watched.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
// Named here for the calls and the match rule that are written out by hand; ConnectionProxy takes
// the interface from its generated base.
constexpr const char* kConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
// What GetSettings answers a caller whom the profile's permissions leave out.
constexpr const char* kPermissionDenied = "org.freedesktop.NetworkManager.Settings.PermissionDenied";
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
  // The generated base leaves its signal handlers pure virtual, so each needs a body before the
  // class can be instantiated. The same holds for the two proxies below.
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
  // The path is a parameter because each profile is an object of its own, while the manager and
  // the settings each have one fixed path.
  ConnectionProxy(sdbus::IConnection& connection, const std::string& path)
      : ProxyInterfaces(connection, kService, path) {}

 private:
  void onUpdated() override {}
  void onRemoved() override {}
};

// Runs `call`, turning what sdbus-c++ throws into the error of `method`.
template <class Call>
auto callBus(const char* method, Call&& call) -> Result<decltype(call())> {
  try {
    // A call without a result needs its own branch: there is no value to return, only success.
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      return {};
    } else {
      return call();
    }
  } catch (const sdbus::Error& error) {
    // This handler must stay ahead of the next one: sdbus::Error is itself a std::exception, and
    // caught there it would lose the D-Bus error name from the text.
    return Error(std::string(method) + ": " + error.getName() + ": " + error.getMessage());
  } catch (const std::exception& error) {
    return Error(std::string(method) + ": " + error.what());
  }
}

// Gives `fallback` in three cases: the setting is missing, the key is missing, or the value has
// another D-Bus type than T. A profile without a "vpn" setting thus reads as empty strings and
// maps, not as an error.
template <class T>
T valueOr(const Settings& settings, const std::string& setting, const std::string& key, T fallback = T()) {
  const auto section = settings.find(setting);
  if (section == settings.end()) return fallback;
  const auto entry = section->second.find(key);
  // The type is asked first because get<T>() throws when the variant holds something else.
  if (entry == section->second.end() || !entry->second.containsValueOfType<T>()) return fallback;
  return entry->second.get<T>();
}

// The D-Bus type of each value follows from the C++ type of the field: a std::string goes as s, a
// bool as b, a vector of strings as "as" and a map of strings as a{ss}. Changing a field's type
// changes what NetworkManager receives.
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

// Leaves `secrets` empty, because GetSettings does not return them; connectionSettings fills them
// from GetSecrets when asked to.
NetworkManagerConnection fromSettings(const Settings& settings) {
  NetworkManagerConnection connection;
  connection.id = valueOr<std::string>(settings, "connection", "id");
  connection.uuid = valueOr<std::string>(settings, "connection", "uuid");
  connection.type = valueOr<std::string>(settings, "connection", "type");
  // True is NetworkManager's own default, so a reply that leaves the key out must read as true and
  // not as bool's false.
  connection.autoconnect = valueOr<bool>(settings, "connection", "autoconnect", true);
  connection.permissions = valueOr<std::vector<std::string>>(settings, "connection", "permissions");
  connection.serviceType = valueOr<std::string>(settings, "vpn", "service-type");
  connection.data = valueOr<Strings>(settings, "vpn", "data");
  return connection;
}

// Whether `error` says that no object is at the path called: the active
// connection asked about has gone. GLib's D-Bus, which NetworkManager serves
// with, names it UnknownMethod; newer versions, UnknownObject.
bool isGone(const sdbus::Error& error) {
  return error.getName() == "org.freedesktop.DBus.Error.UnknownMethod" ||
         error.getName() == "org.freedesktop.DBus.Error.UnknownObject";
}

// Dispatches what comes in on `connection` until `done` holds. Every call in
// flight has its timeout, which the poll data's timeout includes, so this ends.
template <class Done>
void processUntil(sdbus::IConnection& connection, Done&& done) {
  while (!done()) {
    // Messages already read are dispatched before any wait, since poll would not wake for them.
    // `done` is asked again after each one, so no more is dispatched than is needed.
    if (connection.processPendingRequest()) continue;
    // Fetched anew on each turn, because the events to wait for and the nearest timeout change as
    // calls are sent and answered.
    const sdbus::IConnection::PollData data = connection.getEventLoopPollData();
    // The result of poll is not looked at: after data, a timeout or an interruption alike, the
    // next turn lets processPendingRequest find out what there is to do.
    pollfd descriptor{data.fd, data.events, 0};
    (void)::poll(&descriptor, 1, data.getPollTimeout());
  }
}

}  // namespace

// Lives on the heap behind a unique_ptr, so its address stays the same for the match handlers,
// which hold a reference to it. Members are destroyed in reverse order: `matches` must stay below
// `connection`, so that the slots are released while the connection still exists.
struct NetworkManagerBus::Parts {
  std::unique_ptr<sdbus::IConnection> connection;
  std::chrono::milliseconds timeout{};
  // The unique name that owns NetworkManager's name, whose announcements count.
  std::string owner;
  // Each slot keeps one match rule and its handler in force; dropping it ends both.
  std::vector<sdbus::Slot> matches;
  std::vector<SettingsChange> changes;
};

NetworkManagerBus::NetworkManagerBus(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here because destroying the unique_ptr needs the complete Parts, which the header only
// declares.
NetworkManagerBus::~NetworkManagerBus() = default;

Result<std::unique_ptr<NetworkManagerBus>> NetworkManagerBus::open(std::chrono::milliseconds timeout) {
  auto parts = std::make_unique<Parts>();
  if (Status opened = callBus("the system bus", [&] { parts->connection = sdbus::createSystemBusConnection(); });
      !opened) {
    return opened.error();
  }
  parts->connection->setMethodCallTimeout(timeout);
  // Kept as well as set on the connection, because connectionsSettings passes it to each
  // asynchronous call explicitly.
  parts->timeout = timeout;
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<NetworkManagerBus>(new NetworkManagerBus(std::move(parts)));
}

// Asks the bus daemon, not NetworkManager, so it gets an answer when NetworkManager is not
// running, and asking does not start it.
Result<bool> NetworkManagerBus::networkManagerHasOwner() {
  return callBus("NameHasOwner", [&] {
    const auto bus = sdbus::createProxy(*parts_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kService))
        .storeResultsTo(owned);
    return owned;
  });
}

// Registers four match rules, then learns the present owner of the name. The handlers run only
// while messages are dispatched, in processIncoming or while connectionsSettings waits, and they
// append to `changes`, which takeSettingsChanges empties.
Status NetworkManagerBus::watchSettings() {
  Parts& parts = *parts_;
  using Kind = SettingsChange::Kind;
  const auto announce = [&parts](Kind kind) {
    return [&parts, kind](sdbus::Message& message) {
      if (message.getSender() != parts.owner) return;  // anyone may send a signal of these names
      std::string path;
      // Updated carries no argument: the profile is the object that sent it. NewConnection and
      // ConnectionRemoved come from the settings object and name the profile in their argument.
      if (kind == Kind::updated) {
        path = message.getPath();
      } else {
        sdbus::ObjectPath named;
        message >> named;
        path = named;
      }
      parts.changes.push_back({kind, std::move(path)});
    };
  };
  return callBus("AddMatch", [&] {
    // Matched before the owner is asked, so that no change between the two is missed.
    parts.matches.push_back(parts.connection->addMatch(
        "type='signal',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + std::string(kService) +
            "'",
        [&parts](sdbus::Message& message) {
          if (message.getSender() != "org.freedesktop.DBus") return;
          std::string name, oldOwner, newOwner;
          message >> name >> oldOwner >> newOwner;
          // Set before later messages are dispatched, so the signals of a new owner are accepted
          // from its first one on. When the name is given up newOwner is empty, which equals no
          // sender, and announcements are ignored until an owner appears.
          parts.owner = newOwner;
          parts.changes.push_back({Kind::ownerChanged, {}});
        }));
    // A path_namespace covers the path itself and all below it, so one prefix serves both the
    // signals of the settings object and the Updated of each profile under it.
    const std::string settings = std::string("type='signal',path_namespace='") + kSettingsPath + "',interface='";
    parts.matches.push_back(parts.connection->addMatch(
        settings + "org.freedesktop.NetworkManager.Settings',member='NewConnection'", announce(Kind::added)));
    parts.matches.push_back(parts.connection->addMatch(
        settings + "org.freedesktop.NetworkManager.Settings',member='ConnectionRemoved'", announce(Kind::removed)));
    parts.matches.push_back(
        parts.connection->addMatch(settings + kConnectionInterface + "',member='Updated'", announce(Kind::updated)));
    const auto bus = sdbus::createProxy(*parts.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    try {
      // Signals that arrive during this synchronous call are dispatched after it, so the handler
      // above has the last word on the owner.
      bus->callMethod("GetNameOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kService))
          .storeResultsTo(parts.owner);
    } catch (const sdbus::Error&) {
      parts.owner.clear();  // no owner now: its coming is announced
    }
  });
}

Status NetworkManagerBus::processIncoming() {
  return callBus("the system bus", [&] {
    // Each turn handles one step of work and runs the handlers it concerns; false means that
    // nothing more is ready, and the loop ends without waiting.
    while (parts_->connection->processPendingRequest()) {
    }
  });
}

// Reads what is waiting before it takes the queue, so the result reaches up to this call. The
// queue is emptied on failure too: the changes in it are dropped in favour of the error, and the
// caller has to read the profiles afresh.
Result<std::vector<NetworkManagerBus::SettingsChange>> NetworkManagerBus::takeSettingsChanges() {
  Status drained = processIncoming();
  std::vector<SettingsChange> changes = std::move(parts_->changes);
  // A moved-from vector is valid but not promised to be empty.
  parts_->changes.clear();
  if (!drained) return drained.error();
  return changes;
}

Result<std::string> NetworkManagerBus::addConnection(const NetworkManagerConnection& connection, std::uint32_t flags) {
  return callBus("AddConnection2", [&] {
    SettingsProxy settings(*parts_->connection);
    // AddConnection2 answers with the path and a dictionary of results, of which only the path is
    // kept. The empty Setting is its dictionary of further arguments.
    return std::string(std::get<0>(settings.AddConnection2(toSettings(connection), flags, Setting{})));
  });
}

// An unknown uuid comes back as NetworkManager's D-Bus error, not as an empty path.
Result<std::string> NetworkManagerBus::connectionByUuid(const std::string& uuid) {
  return callBus("GetConnectionByUuid", [&] {
    SettingsProxy settings(*parts_->connection);
    return std::string(settings.GetConnectionByUuid(uuid));
  });
}

Result<std::vector<std::string>> NetworkManagerBus::listConnections() {
  return callBus("ListConnections", [&] {
    SettingsProxy settings(*parts_->connection);
    const std::vector<sdbus::ObjectPath> paths = settings.ListConnections();
    return std::vector<std::string>(paths.begin(), paths.end());
  });
}

// Reads the stored settings, replaces five keys in them and sends the whole back. Of `connection`,
// the uuid, type and autoconnect are not used: the stored ones stay.
Status NetworkManagerBus::updateConnection(const std::string& path, const NetworkManagerConnection& connection,
                                           std::uint32_t flags) {
  ConnectionProxy proxy(*parts_->connection, path);
  Result<Settings> stored = callBus("GetSettings", [&] { return proxy.GetSettings(); });
  if (!stored) return stored.error();
  // Update2 replaces every setting: what the user set beside ours goes back as it came.
  Settings ours = toSettings(connection);
  // operator[] creates what is missing, so a stored profile without a "connection" or "vpn"
  // setting gains one holding just our keys.
  for (const char* key : {"id", "permissions"}) (*stored)["connection"][key] = ours["connection"][key];
  // The secrets must come from `connection`: GetSettings left them out of `stored`, and Update2
  // replaces the secrets along with the rest.
  for (const char* key : {"service-type", "data", "secrets"}) (*stored)["vpn"][key] = ours["vpn"][key];
  return callBus("Update2", [&] { (void)proxy.Update2(*stored, flags, Setting{}); });
}

Result<NetworkManagerConnection> NetworkManagerBus::connectionSettings(const std::string& path, bool withSecrets) {
  ConnectionProxy proxy(*parts_->connection, path);
  const Result<Settings> settings = callBus("GetSettings", [&] { return proxy.GetSettings(); });
  if (!settings) return settings.error();
  NetworkManagerConnection connection = fromSettings(*settings);
  if (withSecrets) {
    // A second call, made only on request. When it fails the whole read fails, so the caller is
    // not handed a profile that merely looks as if it had no secrets.
    const Result<Settings> secrets = callBus("GetSecrets", [&] { return proxy.GetSecrets("vpn"); });
    if (!secrets) return secrets.error();
    // GetSecrets answers in the same nested shape as GetSettings, so the same lookup serves.
    connection.secrets = valueOr<Strings>(*secrets, "vpn", "secrets");
  }
  return connection;
}

std::vector<Result<VisibleConnection>> NetworkManagerBus::connectionsSettings(const std::vector<std::string>& paths) {
  // One slot for each path, filled by index, so the result keeps the order of `paths` whatever
  // order the replies come in. An empty slot means that no answer has come yet.
  std::vector<std::optional<Result<VisibleConnection>>> answers(paths.size());
  std::size_t next = 0;
  std::size_t inFlight = 0;
  // Plain proxies: they only carry the calls, and add no match rule to the bus.
  std::vector<std::unique_ptr<sdbus::IProxy>> proxies;
  // The proxies must outlive their calls, because destroying one drops its pending reply. Declared
  // after `answers` and `inFlight`, they are also destroyed before them, so no reply handler can
  // run with those gone.
  proxies.reserve(paths.size());
  const auto send = [&](std::size_t index) {
    Result<bool> sent = callBus("GetSettings", [&] {
      proxies.push_back(sdbus::createProxy(*parts_->connection, kService, paths[index]));
      proxies.back()
          ->callMethodAsync("GetSettings")
          .onInterface(kConnectionInterface)
          .withTimeout(parts_->timeout)
          .uponReplyInvoke([&answers, &inFlight, index](const sdbus::Error* error, const Settings& settings) {
            // Counted down before anything that may throw, since a count left too high would keep
            // the loop below waiting for an answer that has already come.
            --inFlight;
            try {
              if (error != nullptr && error->getName() == kPermissionDenied) {
                // A refusal is an answer too: the slot is filled with a successful Result that
                // holds no settings, which is not the same as an empty slot.
                answers[index].emplace(VisibleConnection());
              } else if (error != nullptr) {
                answers[index] = Error(std::string("GetSettings: ") + error->getName() + ": " + error->getMessage());
              } else {
                answers[index].emplace(VisibleConnection(fromSettings(settings)));
              }
            } catch (...) {
              // A reply that cannot be turned into settings becomes the error of its own profile,
              // and its slot is filled like the others.
              answers[index] = failedUnexpectedly(std::current_exception());
            }
          });
      // The value only gives callBus something to return; what is tested below is whether sending
      // succeeded.
      return true;
    });
    if (sent) {
      // Counting after the send is in time: replies are dispatched only by processUntil, which
      // runs later.
      ++inFlight;
    } else {
      // Answered at once and not counted, since no reply will come for it.
      answers[index] = sent.error();
    }
  };
  // The bus daemon refuses calls beyond a number awaiting their answers on one
  // connection (128 on the system bus): the rest wait for room.
  Status processed = callBus("GetSettings", [&] {
    // Keeps up to 64 calls waiting. With 150 paths, 64 go out first; when one answer leaves 63 in
    // flight, the wait ends and the 65th is sent, and so on. Once all are sent, the wait lasts
    // until none is in flight.
    for (;;) {
      while (next < paths.size() && inFlight < kMostCallsInFlight) send(next++);
      // Zero here means that everything is done: the loop above stops short of the last path only
      // when 64 calls are in flight. An empty `paths` leaves here at once.
      if (inFlight == 0) break;
      processUntil(*parts_->connection,
                   [&] { return inFlight == 0 || (next < paths.size() && inFlight < kMostCallsInFlight); });
    }
  });
  if (!processed) {
    // The connection failed under the calls: those unanswered share its error.
    for (auto& answer : answers) {
      // Answers that came before the failure are kept.
      if (!answer) answer = processed.error();
    }
  }
  std::vector<Result<VisibleConnection>> settings;
  settings.reserve(paths.size());
  // Each slot is filled by now, by its reply, by a failed send or by the shared error, which
  // dereferencing it relies on.
  for (auto& answer : answers) settings.push_back(std::move(*answer));
  return settings;
}

Result<std::string> NetworkManagerBus::activateConnection(const std::string& path) {
  return callBus("ActivateConnection", [&] {
    ManagerProxy manager(*parts_->connection);
    // "/" stands for no object: NetworkManager chooses the device and the specific object itself.
    // The path comes back once activation has begun, not when it is complete, so progress is to be
    // read through activeConnection or vpnState.
    return std::string(manager.ActivateConnection(sdbus::ObjectPath(path), sdbus::ObjectPath("/"), sdbus::ObjectPath("/")));
  });
}

Result<std::vector<std::string>> NetworkManagerBus::activeConnections() {
  return callBus("ActiveConnections", [&] {
    ManagerProxy manager(*parts_->connection);
    const std::vector<sdbus::ObjectPath> paths = manager.ActiveConnections();
    return std::vector<std::string>(paths.begin(), paths.end());
  });
}

// Has three outcomes: the properties, none when the object has gone, or an error for any other
// failure. One GetAll gives the three values as of the same moment, which separate reads would
// not.
Result<std::optional<NetworkManagerBus::ActiveConnection>> NetworkManagerBus::activeConnection(
    const std::string& activePath) {
  return callBus("GetAll", [&]() -> std::optional<ActiveConnection> {
    const auto proxy = sdbus::createProxy(*parts_->connection, kService, activePath);
    std::map<std::string, sdbus::Variant> properties;
    try {
      proxy->callMethod("GetAll").onInterface("org.freedesktop.DBus.Properties")
          .withArguments(std::string(nm::Connection::Active_proxy::INTERFACE_NAME)).storeResultsTo(properties);
    } catch (const sdbus::Error& error) {
      if (isGone(error)) return std::nullopt;
      // Rethrown for callBus, which turns it into the error of "GetAll".
      throw;
    }
    ActiveConnection active;
    // The type of the field decides the D-Bus type that is accepted: a string, an unsigned 32-bit
    // number or a boolean. A property that is missing or of another type leaves the field at its
    // default, so `state` stays 0 and `vpn` false.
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

Result<std::optional<std::uint32_t>> NetworkManagerBus::vpnState(const std::string& activePath) {
  return callBus("VpnState", [&]() -> std::optional<std::uint32_t> {
    const auto proxy = sdbus::createProxy(*parts_->connection, kService, activePath);
    try {
      // VpnState belongs to an interface that only the active connections of VPNs have, on the
      // same object path as the general one.
      const sdbus::Variant state =
          proxy->getProperty("VpnState").onInterface("org.freedesktop.NetworkManager.VPN.Connection");
      // Unlike `take` above, a value of another type is not passed over: get throws, and the
      // caller receives an error.
      return state.get<std::uint32_t>();
    } catch (const sdbus::Error& error) {
      if (isGone(error)) return std::nullopt;
      throw;
    }
  });
}

// Takes the path of the active connection, as activateConnection returned it, not that of the
// profile. A connection that has already gone is not singled out here: the error NetworkManager
// answers with is passed on.
Status NetworkManagerBus::deactivateConnection(const std::string& activePath) {
  return callBus("DeactivateConnection", [&] {
    ManagerProxy manager(*parts_->connection);
    manager.DeactivateConnection(sdbus::ObjectPath(activePath));
  });
}

}  // namespace quilmare
