// SPDX-License-Identifier: Apache-2.0
#pragma once

// What NetworkManagerBus's calls (network_manager_bus.cpp) and its watching
// (network_manager_bus_watch.cpp) share: the connection and what it heard.

#include <systemd/sd-bus.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/network_manager/module/network_manager_bus.h"
#include "platform/network_manager/module/network_manager_bus_owners.h"
#include "platform/network_manager/module/network_manager_names.h"

namespace quilmare {

struct NetworkManagerBus::ConnectionState {
  // First, so that it goes last: every slot and message below holds it.
  BusOwner bus;
  bool closed = false;
  // The unique name that owns NetworkManager's name, whose announcements count.
  std::string owner;
  std::vector<SlotOwner> matches;
  std::vector<SettingsChange> changes;
  std::vector<ActiveChange> activeChanges;
  // The GetSettings reply of each VPN profile as last read, until a change
  // of it is announced: what an update sends back beside ours.
  std::map<std::string, MessageOwner> stored;

  // The error of `method`: `error` when it is set, else sd-bus's own for the
  // errno value `failure` (negative). A connection found closed stays closed.
  Error failed(const char* method, int failure, const sd_bus_error* error = nullptr);

  // Calls `member` and awaits its reply, within the timeout the bus was
  // opened with; `append` appends the arguments and gives what sd-bus gave.
  template <class Append>
  Result<MessageOwner> call(const char* method, const char* destination, const char* path, const char* interface,
                            const char* member, Append&& append) {
    sd_bus_message* made = nullptr;
    int done = sd_bus_message_new_method_call(bus.get(), &made, destination, path, interface, member);
    const MessageOwner message(made);
    if (done >= 0) done = append(message.get());
    if (done < 0) return failed(method, done);
    BusError error;
    sd_bus_message* answered = nullptr;
    done = sd_bus_call(bus.get(), message.get(), 0, error.get(), &answered);
    MessageOwner reply(answered);
    if (done < 0) return failed(method, done, &*error);
    return reply;
  }
  Result<MessageOwner> call(const char* method, const char* destination, const char* path, const char* interface,
                            const char* member) {
    return call(method, destination, path, interface, member, [](sd_bus_message*) { return 0; });
  }

  // Dispatches what came in.
  Status takeIncoming();
};

// A reply of `method` that its reader refused.
inline Error misread(const char* method, const Error& error) { return Error(method, "", error.message()); }

}  // namespace quilmare
