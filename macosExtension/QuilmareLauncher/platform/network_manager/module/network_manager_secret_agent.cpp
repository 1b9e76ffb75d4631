// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_secret_agent.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/network_manager/module/network_manager_bus_owners.h"
#include "platform/network_manager/module/network_manager_names.h"
#include "platform/network_manager/module/network_manager_settings.h"

namespace quilmare {

namespace {

// Used both to find vpn.data in the request and to check which setting is asked for. Being a
// string_view, it compares by content with sd-bus's C strings.
constexpr std::string_view kVpnSetting = "vpn";

// The error of `method` that sd-bus reported: the D-Bus error when there is
// one, else the system's.
Error callError(const char* method, const BusError& error, int result) {
  // A D-Bus error has a name and perhaps no message; a null one becomes "", since it cannot be
  // made into a string.
  if (sd_bus_error_is_set(&*error)) {
    return Error(method, (*error).name, (*error).message != nullptr ? (*error).message : "");
  }
  // `result` is a negative errno, turned positive both for its text and for the code kept in the
  // error: -ENOTCONN gives ENOTCONN.
  return Error(method, "", std::strerror(-result), -result);
}

// What a GetSecrets request says of its connection.
struct Requested {
  std::string uuid;                         // connection.uuid
  std::map<std::string, std::string> data;  // vpn.data
};

// Reads the connection a{sa{sv}} that comes next; a negative errno when it
// cannot be read.
int readConnection(sd_bus_message* message, Requested& requested) {
  // On success the message stands just after the connection, so getSecrets can go on with the
  // arguments that follow it. On an error it may stand inside a container, and must not be read
  // on.
  int r = sd_bus_message_enter_container(message, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(message, 'e', "sa{sv}")) > 0) {
    const char* setting = nullptr;
    if ((r = sd_bus_message_read(message, "s", &setting)) < 0) return r;
    const std::string_view name(setting);
    if ((r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
      const std::string_view property(key);
      char type = 0;
      const char* contents = nullptr;
      // `contents` is the signature of what the variant holds. It is looked at first because
      // reading a variant as another type would fail the whole request, whereas one that doesn't
      // fit can be skipped.
      if ((r = sd_bus_message_peek_type(message, &type, &contents)) < 0) return r;
      const std::string_view held(contents != nullptr ? contents : "");
      if (name == "connection" && property == "uuid" && held == "s") {
        const char* uuid = nullptr;
        if ((r = sd_bus_message_read(message, "v", "s", &uuid)) < 0) return r;
        requested.uuid = uuid;
      } else if (name == kVpnSetting && property == "data" && held == "a{ss}") {
        // Two containers are entered, the variant and the array in it, so two are left after the
        // loop, the array first.
        if ((r = sd_bus_message_enter_container(message, 'v', "a{ss}")) < 0) return r;
        if ((r = sd_bus_message_enter_container(message, 'a', "{ss}")) < 0) return r;
        const char* entry = nullptr;
        const char* value = nullptr;
        while ((r = sd_bus_message_read(message, "{ss}", &entry, &value)) > 0) requested.data[entry] = value;
        // The loop ends with 0 at the end of the array, or with an error; only the error leaves
        // the function.
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
      } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
        return r;
      }
      // Leaves the entry of this property. After the loop, the setting's dictionary and then the
      // setting's own entry are left, in the reverse of the order they were entered.
      if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

}  // namespace

// sd-bus gets this object's address as userdata for the agent's methods, the owner watch and the
// pending registration, so it must stay in place while the slots live: it is held by pointer and
// not moved. Members are destroyed in reverse order, so the slots declared after `bus` go before
// it.
struct NetworkManagerSecretAgent::State {
  BusOwner bus;
  SlotOwner object;
  SlotOwner ownerWatch;
  SlotOwner registering;
  std::string identifier;
  // Set by takeRequests when the bus fails, and not cleared again: events then gives nothing to
  // wait for, and takeRequests an error.
  bool closed = false;
  // The profile answered for, with its credentials below. Until answerFor is called both are empty
  // and requests are refused.
  std::string uuid;
  std::map<std::string, std::string> credentials;

  // Whether `message` comes from the unique name that owns NetworkManager's.
  bool fromNetworkManager(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    // Without a sender there is nothing to compare with the owner, so the request is refused.
    if (sender == nullptr) return false;
    BusError error;
    sd_bus_message* raw = nullptr;
    // Asked anew for each request instead of being remembered, so a NetworkManager restarted under
    // another unique name is recognized. The call waits for the bus's answer, up to the timeout
    // set in `open`; a failure counts as "not NetworkManager".
    if (sd_bus_call_method(bus.get(), kBusService, kBusPath, kBusService,
                           "GetNameOwner", error.get(), &raw, "s", kNetworkManagerService) < 0) {
      return false;
    }
    const MessageOwner reply(raw);
    const char* owner = nullptr;
    // `owner` points into `reply`, so it is compared while the reply is still held.
    return sd_bus_message_read(reply.get(), "s", &owner) >= 0 && std::string_view(owner) == sender;
  }

  int getSecrets(sd_bus_message* message, sd_bus_error* error) {
    if (!fromNetworkManager(message)) {
      // sd_bus_error_set returns a negative errno, and a handler that returns one makes sd-bus
      // send the error as the answer. The refusals below work the same way.
      return sd_bus_error_set(error, kAgentPermissionDenied, "only NetworkManager is answered");
    }
    Requested requested;
    const char* path = nullptr;
    const char* setting = nullptr;
    int r = readConnection(message, requested);
    // Follows readConnection because arguments are read in their order. The request's last two,
    // "as" and "u", are not needed and stay unread.
    if (r >= 0) r = sd_bus_message_read(message, "os", &path, &setting);
    if (r < 0) return r;
    // The test for an empty uuid matters before answerFor: a request without connection.uuid would
    // otherwise equal the empty `uuid` held here.
    if (requested.uuid.empty() || requested.uuid != uuid || std::string_view(setting) != kVpnSetting) {
      return sd_bus_error_set(error, kAgentNoSecrets, "this agent answers for its own profile's VPN secrets only");
    }
    // What NetworkManager keeps itself it has: only the others are answered.
    const std::map<std::string, std::string> answered = secretsLeftToAgents(requested.data, credentials);
    if (answered.empty()) return sd_bus_error_set(error, kAgentNoSecrets, "the profile's secrets are NetworkManager's own");

    sd_bus_message* raw = nullptr;
    if ((r = sd_bus_message_new_method_return(message, &raw)) < 0) return r;
    // Owned from here on, so that the early returns below release the half-built reply.
    const MessageOwner reply(raw);
    // Its memory is cleared when it goes, as it holds the credentials.
    if ((r = sd_bus_message_sensitive(reply.get())) < 0 ||
        (r = sd_bus_message_open_container(reply.get(), 'a', "{sa{sv}}")) < 0 ||
        (r = sd_bus_message_open_container(reply.get(), 'e', "sa{sv}")) < 0 ||
        (r = sd_bus_message_append(reply.get(), "s", "vpn")) < 0 ||
        (r = sd_bus_message_open_container(reply.get(), 'a', "{sv}")) < 0 ||
        (r = sd_bus_message_open_container(reply.get(), 'e', "sv")) < 0 ||
        (r = sd_bus_message_append(reply.get(), "s", "secrets")) < 0 ||
        (r = sd_bus_message_open_container(reply.get(), 'v', "a{ss}")) < 0 ||
        (r = sd_bus_message_open_container(reply.get(), 'a', "{ss}")) < 0) {
      return r;
    }
    for (const auto& [key, value] : answered) {
      // Appends an entry complete with its braces, so no container is left open by this loop.
      if ((r = sd_bus_message_append(reply.get(), "{ss}", key.c_str(), value.c_str())) < 0) return r;
    }
    // Six containers were opened above: array, entry, array, entry, variant, array. They must all
    // be closed before the message can be sent; opening another one means changing this count.
    for (int level = 0; level < 6; ++level) {
      if ((r = sd_bus_message_close_container(reply.get())) < 0) return r;
    }
    // Without a bus given, sd-bus sends by the connection the message belongs to. The result is
    // not negative on success, which tells sd-bus that no error answer is due.
    return sd_bus_send(nullptr, reply.get(), nullptr);
  }

  // Asks NetworkManager to know the agent, without waiting for the answer.
  // A NetworkManager that has just taken its name may not serve its agent
  // manager yet: the bus's refusal is followed by another try a second
  // later, for as long as kRegisterTries allow.
  static constexpr int kRegisterTries = 30;
  // Stays 0 after `open`, whose first registration is a plain call without retries; onOwnerChanged
  // refills it for a new NetworkManager.
  int triesLeft = 0;
  // When the next try is due, if one is. events counts it into its deadline, and takeRequests
  // makes the try once it has passed.
  std::optional<std::chrono::steady_clock::time_point> retryAt;

  void registerAgain() {
    // Cleared before anything else: a time in the past left here would make events give an expired
    // deadline again and again, even with no tries left.
    retryAt.reset();
    if (triesLeft <= 0) return;
    // Spent per attempt, whether or not the call could be sent. When refused at once, 30 tries a
    // second apart last about half a minute.
    --triesLeft;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(bus.get(), &slot, kNetworkManagerService, kAgentManagerPath, kAgentManagerInterface,
                                 "RegisterWithCapabilities", onRegistered, this, "su", identifier.c_str(), 0u) >= 0) {
      // The pending call lives as long as its slot. Holding the slot here keeps onRegistered from
      // being called with a State that is gone.
      registering.reset(slot);
    } else {
      retryLater();
    }
  }

  // Only notes the time; nothing is sent until takeRequests finds it passed.
  void retryLater() { retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(1); }

  static int onRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    // Null when the reply is not an error, that is, when the agent is registered.
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    // NetworkManager's own refusal stands; the bus's (no such object yet) is tried again.
    if (error != nullptr && !std::string_view(error->name).starts_with(kNetworkManagerErrorPrefix)) {
      state->retryLater();
    }
    return 0;
  }
};

namespace {

// Holds for callbacks registered with the State as userdata, as `open` does for the methods and
// the owner watch.
NetworkManagerSecretAgent::State* stateOf(void* userdata) {
  return static_cast<NetworkManagerSecretAgent::State*>(userdata);
}

int onGetSecrets(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  return stateOf(userdata)->getSecrets(message, error);
}

int onCancelGetSecrets(sd_bus_message* message, void*, sd_bus_error*) {
  // Every request is answered at once: there is none to cancel.
  return sd_bus_reply_method_return(message, "");
}

int onSaveSecrets(sd_bus_message*, void*, sd_bus_error* error) {
  // The secrets are the tunnel settings': the next agent is to keep these.
  return sd_bus_error_set(error, kAgentFailed, "this agent keeps no secrets");
}

// Answered as done: nothing NetworkManager sends is stored here, so there is nothing to delete.
// The credentials given by answerFor stay.
int onDeleteSecrets(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

// NetworkManager forgets its agents when it ends: the one that comes is told again.
int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  // The signal must come from the bus itself, as ownership is the bus's to announce. An empty new
  // owner means that NetworkManager has gone, and there is no one to register with until the next
  // signal.
  if (std::string_view(sd_bus_message_get_sender(message) ? sd_bus_message_get_sender(message) : "") != kBusService ||
      sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || *newOwner == '\0') {
    return 0;
  }
  NetworkManagerSecretAgent::State* state = stateOf(userdata);
  // Refilled for each new owner, so tries spent on an earlier NetworkManager don't count against
  // this one.
  state->triesLeft = NetworkManagerSecretAgent::State::kRegisterTries;
  state->registerAgain();
  return 0;
}

// sd-bus compares a call's arguments with these signatures before it calls a handler, so the
// handlers read them in that order. It keeps the table by pointer, hence its static lifetime. The
// UNPRIVILEGED flag turns off sd-bus's own check of the caller's privileges; getSecrets checks the
// sender itself.
const sd_bus_vtable kAgentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSecrets", "a{sa{sv}}osasu", "a{sa{sv}}", onGetSecrets, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelGetSecrets", "os", "", onCancelGetSecrets, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SaveSecrets", "a{sa{sv}}o", "", onSaveSecrets, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DeleteSecrets", "a{sa{sv}}o", "", onDeleteSecrets, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

Result<std::unique_ptr<NetworkManagerSecretAgent>> NetworkManagerSecretAgent::open(const std::string& identifier,
                                                                                   std::chrono::milliseconds timeout) {
  auto state = std::make_unique<State>();
  state->identifier = identifier;
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_system(&raw); r < 0) return Error("the system bus", "", std::strerror(-r), -r);
  state->bus.reset(raw);
  // sd-bus counts in microseconds: 1500 ms become 1500000. The limit holds for the calls made on
  // this connection, including the owner lookup within a request.
  if (int r = sd_bus_set_method_call_timeout(state->bus.get(), std::chrono::microseconds(timeout).count()); r < 0) {
    return Error("the system bus", "", std::strerror(-r), -r);
  }
  sd_bus_slot* slot = nullptr;
  // The object is in place before the agent registers, since NetworkManager may ask for secrets as
  // soon as it knows the agent.
  if (int r = sd_bus_add_object_vtable(state->bus.get(), &slot, kAgentPath, kAgentInterface, kAgentVtable,
                                       state.get());
      r < 0) {
    return Error("the secret agent", "", std::strerror(-r), -r);
  }
  state->object.reset(slot);
  // Matched before registering, so that a NetworkManager that comes meanwhile is not missed.
  BusError error;
  // arg0 narrows the signal to NetworkManager's own name, so the handler isn't woken for other
  // names that come and go.
  const std::string ownerRule = std::string("type='signal',sender='") + kBusService + "',path='" + kBusPath +
                                "',interface='" + kBusService + "',member='NameOwnerChanged',arg0='" +
                                kNetworkManagerService + "'";
  // Waits for the bus to accept the rule, so the watch is in force before the registration below
  // is sent.
  if (int r = sd_bus_add_match(state->bus.get(), &slot, ownerRule.c_str(), onOwnerChanged, state.get());
      r < 0) {
    return Error("AddMatch", "", std::strerror(-r), -r);
  }
  state->ownerWatch.reset(slot);
  // Waits for the answer and makes `open` fail on a refusal; the retries are for a NetworkManager
  // that comes later. On failure `state` is destroyed, and the object and the watch go with it.
  if (int r = sd_bus_call_method(state->bus.get(), kNetworkManagerService, kAgentManagerPath, kAgentManagerInterface,
                                 "RegisterWithCapabilities", error.get(), nullptr, "su", identifier.c_str(), 0u);
      r < 0) {
    return callError("RegisterWithCapabilities", error, r);
  }
  return std::unique_ptr<NetworkManagerSecretAgent>(new NetworkManagerSecretAgent(std::move(state)));
}

NetworkManagerSecretAgent::NetworkManagerSecretAgent(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Closing the connection unregisters: NetworkManager drops an agent whose name goes.
NetworkManagerSecretAgent::~NetworkManagerSecretAgent() = default;

// Replaces the profile and its credentials as a whole; the next request is judged by the new ones.
// An empty uuid makes the agent refuse requests.
void NetworkManagerSecretAgent::answerFor(const std::string& uuid,
                                          const std::map<std::string, std::string>& credentials) {
  state_->uuid = uuid;
  state_->credentials = credentials;
}

ServiceEvents NetworkManagerSecretAgent::events() {
  // Nothing to wait for, neither a descriptor nor a deadline, so that a loop doesn't wake again
  // and again for a failed bus.
  if (state_->closed) return {};
  const int descriptor = sd_bus_get_fd(state_->bus.get());
  const int events = sd_bus_get_events(state_->bus.get());
  std::uint64_t timeout = 0;
  // A connection that cannot tell what it waits for is looked at again at once.
  if (descriptor < 0 || events < 0 || sd_bus_get_timeout(state_->bus.get(), &timeout) < 0) {
    return {{}, std::chrono::steady_clock::now()};
  }
  ServiceEvents waited{{{descriptor, static_cast<short>(events)}}, std::nullopt};
  // sd-bus's deadline is on CLOCK_MONOTONIC, as the steady clock is.
  if (timeout != UINT64_MAX) {
    waited.deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(timeout));
  }
  if (state_->retryAt) {
    // The earlier one wins: with sd-bus due at 10 s and the retry at 8 s, the deadline is 8 s.
    // Without the retry in it, a quiet bus would delay the next registration until something else
    // happened.
    waited.deadline = waited.deadline ? std::min(*waited.deadline, *state_->retryAt) : state_->retryAt;
  }
  return waited;
}

Status NetworkManagerSecretAgent::takeRequests() {
  if (state_->closed) return Error("the secret agent's bus", "", std::strerror(ENOTCONN), ENOTCONN);
  int r = 0;
  // Repeated until sd-bus has nothing left, because messages it has already taken from the socket
  // don't make the descriptor readable again. The handlers, such as getSecrets and onRegistered,
  // run within these calls.
  while ((r = sd_bus_process(state_->bus.get(), nullptr)) > 0) {
  }
  if (r < 0) {
    // Kept for good: later calls give ENOTCONN without touching the bus again.
    state_->closed = true;
    return Error("the secret agent's bus", "", std::strerror(-r), -r);
  }
  // Comes after the messages, as they may change `retryAt`: a refusal sets it, and a new owner
  // registers at once and clears it.
  if (state_->retryAt && std::chrono::steady_clock::now() >= *state_->retryAt) state_->registerAgain();
  return {};
}

bool NetworkManagerSecretAgent::closed() const { return state_->closed; }

}  // namespace quilmare
