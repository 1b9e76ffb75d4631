// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/network_manager/module/network_manager_bus.h"
#include "platform/network_manager/module/network_manager_settings.h"

namespace quilmare {

// Readers of what NetworkManager and the bus daemon send: each reads the
// arguments of `message` from their start. A message whose arguments are not
// of the types named beside each reader is refused with an error telling the
// types it has, and so is one that ends early. A value in a variant of
// another type than ours reads as absent; of a setting or a key given twice,
// the first counts.

// Of a Settings.Connection.GetSettings reply, a{sa{sv}}: connection.id, uuid,
// type, autoconnect (true when absent), permissions, vpn.service-type and
// vpn.data. The rest is read past, not decoded.
Result<NetworkManagerConnection> readConnectionSettings(sd_bus_message* message);
// Of a Settings.Connection.GetSecrets reply, a{sa{sv}}: vpn.secrets.
Result<std::map<std::string, std::string>> readVpnSecrets(sd_bus_message* message);

// The object path of a message of the types `signature` that starts with
// one: "o" or AddConnection2's "oa{sv}".
Result<std::string> readObjectPath(sd_bus_message* message, const char* signature);
// "ao".
Result<std::vector<std::string>> readObjectPaths(sd_bus_message* message);
// "b".
Result<bool> readBoolean(sd_bus_message* message);
// "s".
Result<std::string> readString(sd_bus_message* message);
// A Properties.Get reply, "v", holding "u" and "ao" respectively.
Result<std::uint32_t> readUint32Property(sd_bus_message* message);
Result<std::vector<std::string>> readObjectPathsProperty(sd_bus_message* message);
// A Properties.GetAll reply of Connection.Active, a{sv}: Uuid, State, Vpn.
Result<NetworkManagerBus::ActiveConnection> readActiveConnection(sd_bus_message* message);

// StateChanged and VpnStateChanged, "uu": the new state and its reason.
struct StateChange {
  std::uint32_t state = 0;
  std::uint32_t reason = 0;
};
Result<StateChange> readStateChange(sd_bus_message* message);
// NameOwnerChanged, "sss": the new owner, empty when the name has none.
Result<std::string> readNewOwner(sd_bus_message* message);
// Of Properties.PropertiesChanged, "sa{sv}as", what it tells of
// ActiveConnections: nothing, the new list, or only that it changed (listed
// as invalidated, or of another type than "ao").
struct ActiveConnectionsChange {
  enum class Kind { none, listed, lost };
  Kind kind = Kind::none;
  std::vector<std::string> paths;
};
Result<ActiveConnectionsChange> readActiveConnectionsChange(sd_bus_message* message);

}  // namespace quilmare
