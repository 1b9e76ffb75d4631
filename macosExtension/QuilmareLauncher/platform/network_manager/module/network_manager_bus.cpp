// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_bus.h"

#include <poll.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/network_manager/module/network_manager_bus_state.h"
#include "platform/network_manager/module/network_manager_names.h"
#include "platform/network_manager/module/network_manager_reply_reader.h"
#include "platform/network_manager/module/network_manager_settings_writer.h"

namespace quilmare {

namespace {

// Calls of one batch awaiting their answers at once: half of what the system
// bus allows a connection, so that other calls still have room.
constexpr std::size_t kMostCallsInFlight = 64;

// The object path in a message's arguments.
int appendPath(sd_bus_message* message, const std::string& path) {
  return sd_bus_message_append_basic(message, 'o', path.c_str());
}

// Update2's and AddConnection2's arguments after the settings: the flags
// and no further arguments.
int appendFlags(sd_bus_message* message, std::uint32_t flags) {
  // sd-bus takes a number by pointer but a string as the pointer itself, hence the address here
  // and none in appendPath.
  int done = sd_bus_message_append_basic(message, 'u', &flags);
  // The dictionary stays empty but has to be opened and closed all the same, as the method's
  // signature includes it.
  if (done >= 0) done = sd_bus_message_open_container(message, 'a', "{sv}");
  return done < 0 ? done : sd_bus_message_close_container(message);
}

}  // namespace

// Turns a failure into an Error and, on the way, notes a connection that is no longer open, which
// is how closed() comes to be true. Callers with nobody to report to still call it for that
// effect. While opening there may be no bus yet, and then nothing is noted.
Error NetworkManagerBus::ConnectionState::failed(const char* method, int failure, const sd_bus_error* error) {
  if (bus && sd_bus_is_open(bus.get()) <= 0) closed = true;
  // An error sent as an answer has its own name and message and goes before `failure`, which
  // serves when there is none.
  if (error != nullptr && sd_bus_error_is_set(error)) {
    return Error(method, error->name, error->message != nullptr ? error->message : "");
  }
  BusError named;
  // Gives a local errno a D-Bus error name too, so that callers can compare names whichever side
  // failed.
  sd_bus_error_set_errno(named.get(), failure);
  return Error(method, (*named).name, (*named).message != nullptr ? (*named).message : "");
}

NetworkManagerBus::NetworkManagerBus(std::unique_ptr<ConnectionState> state) : state_(std::move(state)) {}
// Defined here, where ConnectionState is a complete type, as unique_ptr needs to destroy it.
NetworkManagerBus::~NetworkManagerBus() = default;

Result<std::unique_ptr<NetworkManagerBus>> NetworkManagerBus::open(std::chrono::milliseconds timeout) {
  auto state = std::make_unique<ConnectionState>();
  sd_bus* opened = nullptr;
  int done = sd_bus_open_system(&opened);
  // Owned before the result is looked at, so that each way out releases it.
  state->bus.reset(opened);
  if (done >= 0) {
    // sd-bus counts in microseconds: a timeout of 5000 ms is passed as 5000000. It holds for calls
    // that set none of their own, those of SettingsBatch among them.
    done = sd_bus_set_method_call_timeout(state->bus.get(),
                                          std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  }
  if (done < 0) return state->failed("the system bus", done);
  return std::unique_ptr<NetworkManagerBus>(new NetworkManagerBus(std::move(state)));
}

bool NetworkManagerBus::closed() const { return state_->closed; }

ServiceEvents NetworkManagerBus::events() {
  // A closed connection has nothing to wait for: no descriptor and no deadline, so it does not
  // wake the owner's loop over and over.
  if (state_->closed) return {};
  sd_bus* bus = state_->bus.get();
  const int fd = sd_bus_get_fd(bus);
  // The first negative result is carried through this line and the next into `timed`, so one check
  // covers all three calls.
  const int awaited = fd < 0 ? fd : sd_bus_get_events(bus);
  std::uint64_t deadline = 0;
  const int timed = awaited < 0 ? awaited : sd_bus_get_timeout(bus, &deadline);
  // A connection that cannot tell what it waits for is looked at again at once.
  if (timed < 0) {
    (void)state_->failed("the system bus", timed);
    return {{}, std::chrono::steady_clock::now()};
  }
  ServiceEvents events{{{fd, static_cast<short>(awaited)}}, std::nullopt};
  // sd-bus tells the time on the monotonic clock, which steady_clock reads.
  if (deadline != UINT64_MAX) {
    // The value is a point in time, not a span from now. One already past makes the wait end at
    // once.
    events.deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline));
  }
  return events;
}

Status NetworkManagerBus::sync() {
  // A property, as NetworkManager's policy lets every user ask for those
  // (and no other peer method, Peer.Ping among them).
  Result<MessageOwner> answered = state_->call(
      "Get", kNetworkManagerService, kNetworkManagerPath, kPropertiesInterface, "Get",
      [](sd_bus_message* message) { return sd_bus_message_append(message, "ss", kNetworkManagerService, "Version"); });
  // The bus keeps one sender's messages in order, so whatever NetworkManager announced before this
  // answer has arrived by now and takeIncoming() can take it in. The version itself is not looked
  // at.
  if (!answered) return answered.error();
  return state_->takeIncoming();
}

Result<bool> NetworkManagerBus::networkManagerHasOwner() {
  // The bus daemon answers this one itself, so it works while NetworkManager is not running.
  const Result<MessageOwner> reply = state_->call(
      "NameHasOwner", kBusService, kBusPath, kBusService, "NameHasOwner",
      [](sd_bus_message* message) { return sd_bus_message_append_basic(message, 's', kNetworkManagerService); });
  if (!reply) return reply.error();
  Result<bool> owned = readBoolean(reply->get());
  // An answer that came but does not have the expected form is an error as well, named after its
  // method.
  if (!owned) return misread("NameHasOwner", owned.error());
  return owned;
}

Result<std::string> NetworkManagerBus::addConnection(const NetworkManagerConnection& connection, std::uint32_t flags) {
  const Result<MessageOwner> reply = state_->call("AddConnection2", kNetworkManagerService, kSettingsPath,
                                                  kSettingsInterface, "AddConnection2", [&](sd_bus_message* message) {
                                                    // The arguments go in the order of the method's
                                                    // signature: settings, flags, further arguments. A
                                                    // negative result stops the building and is returned
                                                    // to the caller of this function.
                                                    const int done = appendConnectionSettings(message, connection);
                                                    return done < 0 ? done : appendFlags(message, flags);
                                                  });
  if (!reply) return reply.error();
  // The answer holds the new profile's path and a dictionary of results; the path alone is given
  // back.
  Result<std::string> path = readObjectPath(reply->get(), "oa{sv}");
  if (!path) return misread("AddConnection2", path.error());
  return path;
}

Result<std::string> NetworkManagerBus::connectionByUuid(const std::string& uuid) {
  const Result<MessageOwner> reply = state_->call(
      "GetConnectionByUuid", kNetworkManagerService, kSettingsPath, kSettingsInterface, "GetConnectionByUuid",
      [&](sd_bus_message* message) { return sd_bus_message_append_basic(message, 's', uuid.c_str()); });
  if (!reply) return reply.error();
  Result<std::string> path = readObjectPath(reply->get(), "o");
  if (!path) return misread("GetConnectionByUuid", path.error());
  return path;
}

Result<std::vector<std::string>> NetworkManagerBus::listConnections() {
  const Result<MessageOwner> reply =
      state_->call("ListConnections", kNetworkManagerService, kSettingsPath, kSettingsInterface, "ListConnections");
  if (!reply) return reply.error();
  Result<std::vector<std::string>> paths = readObjectPaths(reply->get());
  if (!paths) return misread("ListConnections", paths.error());
  return paths;
}

// Sends back the settings kept from the last reading, with `connection` worked into them. The kept
// answer spares a second GetSettings, but it may be used just once and only while no change of the
// profile has been announced.
Status NetworkManagerBus::updateConnection(const std::string& path, const NetworkManagerConnection& connection,
                                           std::uint32_t flags) {
  // A change announced meanwhile makes what was read stale.
  if (Status taken = state_->takeIncoming(); !taken) return taken.error();
  MessageOwner stored;
  if (const auto kept = state_->stored.find(path); kept != state_->stored.end()) {
    // Taken out before the update is sent: once that succeeds the answer is out of date, and when
    // it fails the next update reads afresh.
    stored = std::move(kept->second);
    state_->stored.erase(kept);
  } else {
    // Nothing is kept when the profile was not read before, was not a VPN, or was dropped or used
    // since.
    Result<MessageOwner> read =
        state_->call("GetSettings", kNetworkManagerService, path.c_str(), kConnectionInterface, "GetSettings");
    if (!read) return read.error();
    stored = std::move(*read);
  }
  // Update2 replaces every setting: what the user set beside ours goes back as it came.
  const Result<MessageOwner> updated = state_->call(
      "Update2", kNetworkManagerService, path.c_str(), kConnectionInterface, "Update2", [&](sd_bus_message* message) {
        // Reads from `stored`, which therefore has to live until the call has been made.
        const int done = appendUpdatedSettings(message, stored.get(), connection);
        return done < 0 ? done : appendFlags(message, flags);
      });
  if (!updated) return updated.error();
  return {};
}

Result<NetworkManagerConnection> NetworkManagerBus::connectionSettings(const std::string& path, bool withSecrets) {
  Result<MessageOwner> reply =
      state_->call("GetSettings", kNetworkManagerService, path.c_str(), kConnectionInterface, "GetSettings");
  if (!reply) return reply.error();
  // What was announced before the answer came first: it cannot make the
  // answer stale.
  if (Status taken = state_->takeIncoming(); !taken) return taken.error();
  Result<NetworkManagerConnection> connection = readConnectionSettings(reply->get());
  if (!connection) return misread("GetSettings", connection.error());
  // An update of the profile sends these back.
  if (connection->type == "vpn") state_->stored[path] = std::move(*reply);
  if (withSecrets) {
    // GetSettings leaves secrets out, so they take a call of their own, for the "vpn" setting.
    // When that fails the whole reading fails, though the settings were read.
    const Result<MessageOwner> secrets =
        state_->call("GetSecrets", kNetworkManagerService, path.c_str(), kConnectionInterface, "GetSecrets",
                     [](sd_bus_message* message) { return sd_bus_message_append_basic(message, 's', "vpn"); });
    if (!secrets) return secrets.error();
    Result<std::map<std::string, std::string>> read = readVpnSecrets(secrets->get());
    if (!read) return misread("GetSecrets", read.error());
    connection->secrets = std::move(*read);
  }
  return connection;
}

namespace {

// GetSettings of many profiles, sent without awaiting each answer.
class SettingsBatch {
 public:
  // sd-bus is given the address of an element of `calls_`, and that element points back to the
  // batch. So `calls_` gets its full size here and does not grow later, and the batch must stay
  // where it is while calls are in flight.
  SettingsBatch(NetworkManagerBus::ConnectionState& state, const std::vector<std::string>& paths)
      : state_(state), paths_(paths), answers_(paths.size()), calls_(paths.size()) {
    for (std::size_t index = 0; index < paths.size(); ++index) calls_[index].batch = this;
    for (std::size_t index = 0; index < paths.size(); ++index) calls_[index].index = index;
  }

  std::vector<Result<NetworkManagerConnection>> run() {
    // The bus daemon refuses calls beyond a number awaiting their answers on
    // one connection (128 on the system bus): the rest wait for room.
    Status processed;
    // With 150 paths, 64 are sent at first. process() returns as soon as an answer brings the
    // number in flight to 63, another is sent, and so on until `next_` is 150; after that
    // process() returns when none is in flight.
    while (processed) {
      while (next_ < paths_.size() && inFlight_ < kMostCallsInFlight) send(next_++);
      // Sending stops short of the end only when 64 are in flight, so none in flight here means
      // that all were sent and answered.
      if (inFlight_ == 0) break;
      processed = process();
    }
    std::vector<Result<NetworkManagerConnection>> settings;
    settings.reserve(paths_.size());
    // In the order of the paths, whatever order the answers came in. An answer is missing only
    // after a failed process(), so its error is there to be given.
    for (auto& answer : answers_) {
      // The connection failed under the calls: those unanswered share its error.
      settings.push_back(answer ? std::move(*answer) : Result<NetworkManagerConnection>(processed.error()));
    }
    return settings;
  }

 private:
  struct Call {
    SettingsBatch* batch = nullptr;
    std::size_t index = 0;
    // Keeps the callback registered. When the batch ends early, releasing the slot cancels it, so
    // a late answer cannot reach a batch that is gone.
    SlotOwner slot;
  };

  void send(std::size_t index) {
    sd_bus* bus = state_.bus.get();
    sd_bus_message* made = nullptr;
    int done = sd_bus_message_new_method_call(bus, &made, kNetworkManagerService, paths_[index].c_str(),
                                              kConnectionInterface, "GetSettings");
    // Owned before `done` is checked; sd-bus holds its own reference for as long as it needs the
    // message.
    const MessageOwner message(made);
    sd_bus_slot* slot = nullptr;
    // The last argument, 0, asks for the connection's default timeout, which open() has set.
    if (done >= 0) done = sd_bus_call_async(bus, &slot, message.get(), &SettingsBatch::answered, &calls_[index], 0);
    calls_[index].slot.reset(slot);
    if (done < 0) {
      // Counts as the answer of this path and is not in flight, so the other paths go on.
      answers_[index] = state_.failed("GetSettings", done);
    } else {
      ++inFlight_;
    }
  }

  // Dispatches what comes in until there is room for another call or no call
  // is in flight. Every call in flight has its timeout, which the bus's
  // timeout includes, so this ends.
  Status process() {
    sd_bus* bus = state_.bus.get();
    // While paths are still to be sent, one free place is enough to return; once all are sent, it
    // goes on until the last answer is in.
    while (inFlight_ > 0 && (next_ == paths_.size() || inFlight_ >= kMostCallsInFlight)) {
      const int done = sd_bus_process(bus, nullptr);
      if (done < 0) return state_.failed("GetSettings", done);
      // Something was dispatched and more may be queued already, so it is processed again before
      // waiting; waiting first could sleep on messages already read.
      if (done > 0) continue;
      // An interrupting signal is no failure: the loop just looks again. UINT64_MAX adds no limit
      // beyond the timeouts of the calls.
      if (const int waited = sd_bus_wait(bus, UINT64_MAX); waited < 0 && waited != -EINTR) {
        return state_.failed("GetSettings", waited);
      }
    }
    return {};
  }

  // Called by sd-bus from within process(), with the address that send() gave it. It returns 0
  // even for a failed call, as take() has put the failure in that path's answer.
  static int answered(sd_bus_message* reply, void* data, sd_bus_error*) {
    const Call& call = *static_cast<Call*>(data);
    call.batch->take(call.index, reply);
    return 0;
  }

  void take(std::size_t index, sd_bus_message* reply) {
    // Before any return, so that a failed call makes room for the next one just as a good answer
    // does.
    --inFlight_;
    // A call that timed out comes here as well, as an error message that sd-bus makes itself.
    if (const sd_bus_error* error = sd_bus_message_get_error(reply); error != nullptr) {
      // Another user's private profile: it cannot be the user's own, and
      // reads as a profile of no kind.
      if (error->name != nullptr && std::string_view(error->name) == kSettingsPermissionDenied) {
        answers_[index] = NetworkManagerConnection();
      } else {
        // The error that came goes before -EIO, which is there only as a fallback.
        answers_[index] = state_.failed("GetSettings", -EIO, error);
      }
      return;
    }
    Result<NetworkManagerConnection> connection = readConnectionSettings(reply);
    if (!connection) {
      // Spoils the answer of this one path; the rest of the batch goes on.
      answers_[index] = misread("GetSettings", connection.error());
      return;
    }
    // An update of the profile sends these back.
    if (connection->type == "vpn") state_.stored[paths_[index]] = shareMessage(reply);
    answers_[index] = std::move(connection);
  }

  NetworkManagerBus::ConnectionState& state_;
  // A reference to the caller's vector, which has to outlive the batch unchanged, as send() and
  // take() look paths up by index.
  const std::vector<std::string>& paths_;
  // Empty until the call is answered or could not be sent, which is how run() finds those left
  // over.
  std::vector<std::optional<Result<NetworkManagerConnection>>> answers_;
  std::vector<Call> calls_;
  // The first path not sent yet; all before it have been sent or have failed to be.
  std::size_t next_ = 0;
  std::size_t inFlight_ = 0;
};

}  // namespace

std::vector<Result<NetworkManagerConnection>> NetworkManagerBus::connectionsSettings(
    const std::vector<std::string>& paths) {
  // Gives one result for each path, in their order, so that a caller can match them by index; a
  // single profile that cannot be read leaves the others usable.
  return SettingsBatch(*state_, paths).run();
}

Result<std::string> NetworkManagerBus::activateConnection(const std::string& path) {
  const Result<MessageOwner> reply = state_->call(
      "ActivateConnection", kNetworkManagerService, kNetworkManagerPath, kNetworkManagerService, "ActivateConnection",
      [&](sd_bus_message* message) { return sd_bus_message_append(message, "ooo", path.c_str(), "/", "/"); });
  if (!reply) return reply.error();
  // The path of the new active connection, not of the profile in `path`; it is what
  // deactivateConnection() and the active view work with.
  Result<std::string> active = readObjectPath(reply->get(), "o");
  if (!active) return misread("ActivateConnection", active.error());
  return active;
}

Result<std::vector<std::string>> NetworkManagerBus::activeConnections() {
  const Result<MessageOwner> reply =
      state_->call("ActiveConnections", kNetworkManagerService, kNetworkManagerPath, kPropertiesInterface, "Get",
                   [](sd_bus_message* message) {
                     return sd_bus_message_append(message, "ss", kNetworkManagerService, "ActiveConnections");
                   });
  if (!reply) return reply.error();
  // A property comes wrapped in a variant, hence another reader than for the plain list of
  // ListConnections.
  Result<std::vector<std::string>> paths = readObjectPathsProperty(reply->get());
  if (!paths) return misread("ActiveConnections", paths.error());
  return paths;
}

Result<NetworkManagerBus::ActiveConnection> NetworkManagerBus::activeConnection(const std::string& activePath) {
  const Result<MessageOwner> reply =
      state_->call("GetAll", kNetworkManagerService, activePath.c_str(), kPropertiesInterface, "GetAll",
                   [](sd_bus_message* message) { return sd_bus_message_append_basic(message, 's', kActiveInterface); });
  // Passed on with its D-Bus name, by which NetworkManagerActiveView::current() tells a connection
  // that has gone from a real failure.
  if (!reply) return reply.error();
  Result<ActiveConnection> active = readActiveConnection(reply->get());
  if (!active) return misread("GetAll", active.error());
  return active;
}

Result<std::uint32_t> NetworkManagerBus::vpnState(const std::string& activePath) {
  // The state lies on the VPN's own interface, which plain active connections lack, so the active
  // view asks this only of those marked as VPNs.
  const Result<MessageOwner> reply = state_->call(
      "VpnState", kNetworkManagerService, activePath.c_str(), kPropertiesInterface, "Get", [](sd_bus_message* message) {
        return sd_bus_message_append(message, "ss", kVpnConnectionInterface, "VpnState");
      });
  if (!reply) return reply.error();
  Result<std::uint32_t> state = readUint32Property(reply->get());
  if (!state) return misread("VpnState", state.error());
  return state;
}

Status NetworkManagerBus::deactivateConnection(const std::string& activePath) {
  const Result<MessageOwner> reply =
      state_->call("DeactivateConnection", kNetworkManagerService, kNetworkManagerPath, kNetworkManagerService,
                   "DeactivateConnection", [&](sd_bus_message* message) { return appendPath(message, activePath); });
  // Success means that the request was accepted; the active view learns of the end itself from the
  // announced states.
  if (!reply) return reply.error();
  return {};
}

}  // namespace quilmare
