// SPDX-License-Identifier: Apache-2.0
// NetworkManagerBus's watching: the announcements of NetworkManager's
// profiles and active connections, and who owns its name.
#include <cstring>
#include <string>
#include <utility>

#include "platform/network_manager/module/network_manager_bus.h"
#include "platform/network_manager/module/network_manager_bus_state.h"
#include "platform/network_manager/module/network_manager_names.h"
#include "platform/network_manager/module/network_manager_reply_reader.h"

namespace quilmare {

namespace {

using State = NetworkManagerBus::ConnectionState;
using Kind = NetworkManagerBus::SettingsChange::Kind;
using ActiveKind = NetworkManagerBus::ActiveChange::Kind;

// Anyone may send a signal of these names: only those of NetworkManager's
// owner of the moment count, and a signal whose arguments are not
// NetworkManager's is not one of its announcements.
bool fromOwner(const State& state, sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  // The sender of a signal is a unique name such as ":1.7", so it is compared with the owner's
  // unique name and not with NetworkManager's well-known one. While the owner is empty, nobody's
  // signals count.
  return sender != nullptr && !state.owner.empty() && state.owner == sender;
}

// Runs inside sd_bus_process; `data` is the state that watch handed to sd_bus_add_match. Only the
// bus itself may tell of a new owner. Like the other handlers it returns 0 even for a signal it
// ignores, which leaves the message to any further handler.
int ownerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  State& state = *static_cast<State*>(data);
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr || std::strcmp(sender, kBusService) != 0) return 0;
  Result<std::string> owner = readNewOwner(message);
  if (!owner) return 0;
  // D-Bus announces a released name with an empty new owner; fromOwner then refuses every signal
  // until the next owner is announced.
  state.owner = std::move(*owner);
  // Replies kept from the previous owner can't be relied on: a change may have gone unannounced in
  // between.
  state.stored.clear();
  // Each queue gets its own entry, because the two are emptied separately and the reader of either
  // must learn that what it knew may be stale.
  state.changes.push_back({Kind::ownerChanged, {}});
  state.activeChanges.push_back({ActiveKind::lost, {}});
  return 0;
}

// NewConnection and ConnectionRemoved name the profile; Updated is sent on it.
template <Kind kind>
int settingsChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  State& state = *static_cast<State*>(data);
  if (!fromOwner(state, message)) return 0;
  std::string path;
  if constexpr (kind == Kind::updated) {
    // Updated carries no argument that names the profile; the object it is sent on is the profile.
    path = sd_bus_message_get_path(message);
  } else {
    Result<std::string> named = readObjectPath(message, "o");
    if (!named) return 0;
    path = std::move(*named);
  }
  // Must come before `path` is moved from below. With the stored reply gone, the next update reads
  // the settings afresh and does not send old ones back. Erasing a path that was not stored does
  // nothing.
  state.stored.erase(path);
  state.changes.push_back({kind, std::move(path)});
  return 0;
}

// StateChanged and VpnStateChanged share this handler: the match rule picks the instance, and
// `kind` records which signal it was.
template <ActiveKind kind>
int stateChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  State& state = *static_cast<State*>(data);
  if (!fromOwner(state, message)) return 0;
  const Result<StateChange> change = readStateChange(message);
  if (!change) return 0;
  state.activeChanges.push_back({kind, sd_bus_message_get_path(message), {}, change->state, change->reason});
  return 0;
}

int activeConnectionsChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  State& state = *static_cast<State*>(data);
  if (!fromOwner(state, message)) return 0;
  Result<ActiveConnectionsChange> change = readActiveConnectionsChange(message);
  if (!change) return 0;
  // PropertiesChanged comes for other properties of the manager too; a change that is neither
  // `listed` nor `lost` queues nothing.
  if (change->kind == ActiveConnectionsChange::Kind::listed) {
    state.activeChanges.push_back({ActiveKind::list, {}, std::move(change->paths)});
  } else if (change->kind == ActiveConnectionsChange::Kind::lost) {
    state.activeChanges.push_back({ActiveKind::lost, {}});
  }
  return 0;
}

}  // namespace

Status NetworkManagerBus::ConnectionState::takeIncoming() {
  int done = 0;
  // One sd_bus_process call handles at most one message and gives a positive number when it did
  // something, 0 when nothing is left. The loop doesn't wait for more; the match handlers run in
  // here, on the caller's thread.
  while ((done = sd_bus_process(bus.get(), nullptr)) > 0) {
  }
  if (done < 0) return failed("the system bus", done);
  return {};
}

Status NetworkManagerBus::watch() {
  State& state = *state_;
  // Held matches are the mark of watching, so a failed attempt has to leave none behind.
  if (!state.matches.empty()) return {};
  // path_namespace takes in the object itself and all below it, so one prefix serves signals of
  // the settings object and of each single profile.
  const std::string settings = std::string("type='signal',path_namespace='") + kSettingsPath + "',interface='";
  const std::string actives = std::string("type='signal',path_namespace='") + kActivePath + "',interface='";
  const std::pair<std::string, sd_bus_message_handler_t> rules[] = {
      // Matched before the owner is asked, so that no change between the two is missed.
      {std::string("type='signal',interface='") + kBusService + "',member='NameOwnerChanged',arg0='" +
           kNetworkManagerService + "'",
       &ownerChanged},
      {settings + kSettingsInterface + "',member='NewConnection'", &settingsChanged<Kind::added>},
      {settings + kSettingsInterface + "',member='ConnectionRemoved'",
       &settingsChanged<Kind::removed>},
      {settings + kConnectionInterface + "',member='Updated'",
       &settingsChanged<Kind::updated>},
      {actives + kActiveInterface + "',member='StateChanged'",
       &stateChanged<ActiveKind::state>},
      {actives + kVpnConnectionInterface + "',member='VpnStateChanged'",
       &stateChanged<ActiveKind::vpnState>},
      {std::string("type='signal',interface='") + kPropertiesInterface + "',member='PropertiesChanged',path='" +
           kNetworkManagerPath + "',arg0='" + kNetworkManagerService + "'",
       &activeConnectionsChanged},
  };
  for (const auto& [rule, handler] : rules) {
    sd_bus_slot* slot = nullptr;
    // The handlers keep `&state`, which stays put on the heap and owns the slots that refer to it.
    const int done = sd_bus_add_match(state.bus.get(), &slot, rule.c_str(), handler, &state);
    if (done < 0) {
      // Not watching: a later watch starts over.
      state.matches.clear();
      return state.failed("AddMatch", done);
    }
    state.matches.emplace_back(slot);
  }
  // Signals that arrive while this answer is awaited are queued, not dispatched, so a later
  // NameOwnerChanged still overrides the owner set here.
  const Result<MessageOwner> reply = state.call(
      "AddMatch", kBusService, kBusPath, kBusService, "GetNameOwner",
      [](sd_bus_message* message) { return sd_bus_message_append_basic(message, 's', kNetworkManagerService); });
  // No owner now: its coming is announced.
  Result<std::string> owner = reply ? readString(reply->get()) : Result<std::string>(reply.error());
  state.owner = owner ? std::move(*owner) : std::string();
  return {};
}

Result<std::vector<NetworkManagerBus::SettingsChange>> NetworkManagerBus::takeSettingsChanges() {
  // Dispatching fills both queues: active connection changes that come in now stay in theirs until
  // takeActiveChanges.
  Status drained = state_->takeIncoming();
  std::vector<SettingsChange> changes = std::move(state_->changes);
  // A moved-from vector has no specified content, hence the clear. On a failed drain the changes
  // already queued are dropped as well, so after an error the caller has to read the profiles
  // anew.
  state_->changes.clear();
  if (!drained) return drained.error();
  return changes;
}

Result<std::vector<NetworkManagerBus::ActiveChange>> NetworkManagerBus::takeActiveChanges() {
  Status drained = state_->takeIncoming();
  std::vector<ActiveChange> changes = std::move(state_->activeChanges);
  // Emptied before the error check, as in takeSettingsChanges: after a failure nothing from before
  // it turns up in a later call.
  state_->activeChanges.clear();
  if (!drained) return drained.error();
  return changes;
}

}  // namespace quilmare
