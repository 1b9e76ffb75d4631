// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/network_manager/module/network_manager_settings.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// NetworkManager's objects on the system bus (the one DBUS_SYSTEM_BUS_ADDRESS
// names when it is set), reached by synchronous calls that each give up
// after the timeout the bus was opened with. Objects are named by their
// D-Bus paths. Every error reads "<method>: <D-Bus error name>: <message>".
// Not for use by two threads at once. A connection found closed (the bus
// daemon ended or restarted) stays closed: its owner opens a new one.
class NetworkManagerBus {
 public:
  // Flags of Settings.AddConnection2 and Settings.Connection.Update2.
  static constexpr std::uint32_t kToDisk = 0x1;
  static constexpr std::uint32_t kBlockAutoconnect = 0x20;

  // What NetworkManager announced of its profiles: one was added, changed or
  // removed, or its name changed owner (NetworkManager ended or restarted,
  // and what it had announced before may no longer hold).
  struct SettingsChange {
    enum class Kind { added, updated, removed, ownerChanged };
    Kind kind;
    std::string path;  // the profile's; empty for ownerChanged
  };

  static Result<std::unique_ptr<NetworkManagerBus>> open(std::chrono::milliseconds timeout);
  ~NetworkManagerBus();
  NetworkManagerBus(const NetworkManagerBus&) = delete;
  NetworkManagerBus& operator=(const NetworkManagerBus&) = delete;

  // Whether a call found the connection closed.
  bool closed() const;

  // What the connection waits for: its descriptor, for what it has to read
  // or write, and the time of its next timeout. When it is ready, what came
  // in is taken by the next call or takeSettingsChanges.
  ServiceEvents events();

  // A round trip to NetworkManager (a Properties.Get of its Version): once
  // it has answered, every announcement it made before has come in and been
  // taken.
  Status sync();

  // Whether org.freedesktop.NetworkManager has an owner on the bus.
  Result<bool> networkManagerHasOwner();

  // What NetworkManager announced of its active connections: the list of
  // them changed (`paths`), one's State or a VPN's VpnState changed (`path`,
  // to `state` for `reason`), or what it had announced before may no longer
  // hold (its name changed owner, the list was invalidated).
  struct ActiveChange {
    enum class Kind { list, state, vpnState, lost };
    Kind kind;
    std::string path;
    std::vector<std::string> paths = {};
    std::uint32_t state = 0;
    std::uint32_t reason = 0;
  };

  // From now on, NetworkManager's announcements of its profiles and of its
  // active connections are queued for takeSettingsChanges and
  // takeActiveChanges; an error when they cannot be had. Only announcements
  // from the name's owner of the moment count. Watching again does nothing.
  Status watch();
  // The announcements of each kind that have come in since the last call, in
  // order. They come in while the bus is in use; these also take those
  // waiting unread. An error when the connection failed: some may have been
  // lost.
  Result<std::vector<SettingsChange>> takeSettingsChanges();
  Result<std::vector<ActiveChange>> takeActiveChanges();

  // Settings.AddConnection2: the new connection's path.
  Result<std::string> addConnection(const NetworkManagerConnection& connection, std::uint32_t flags);
  Result<std::string> connectionByUuid(const std::string& uuid);
  // Settings.ListConnections, in NetworkManager's order.
  Result<std::vector<std::string>> listConnections();
  // Settings.Connection.Update2 of the profile's whole settings with
  // `connection`'s connection.id, connection.permissions, vpn.service-type,
  // vpn.data and vpn.secrets in place of the stored ones: every other setting
  // stays as it is stored. The whole settings are those last read of the
  // profile when no change of it was announced since, else what
  // Settings.Connection.GetSettings gives.
  Status updateConnection(const std::string& path, const NetworkManagerConnection& connection, std::uint32_t flags);
  // Settings.Connection.GetSettings, and GetSecrets("vpn") when `withSecrets`.
  // Settings that are missing or of another type than ours read as empty.
  Result<NetworkManagerConnection> connectionSettings(const std::string& path, bool withSecrets);
  // Settings.Connection.GetSettings of each of `paths`, in their order; a
  // profile the caller may not read (the D-Bus error's name tells) reads as
  // settings of no kind: empty. The
  // calls are sent without awaiting each answer (as many at once as the bus
  // lets one connection have waiting), so they cost a few round trips, not
  // one each.
  std::vector<Result<NetworkManagerConnection>> connectionsSettings(const std::vector<std::string>& paths);

  // ActivateConnection(path, "/", "/"): the active connection's path.
  Result<std::string> activateConnection(const std::string& path);
  Result<std::vector<std::string>> activeConnections();
  // Of an active connection, its profile's uuid, its State and whether it is
  // a VPN: one Properties.GetAll.
  struct ActiveConnection {
    std::string uuid;
    std::uint32_t state = 0;
    bool vpn = false;
  };
  Result<ActiveConnection> activeConnection(const std::string& activePath);
  // The VpnState property of a VPN's active connection.
  Result<std::uint32_t> vpnState(const std::string& activePath);
  Status deactivateConnection(const std::string& activePath);

  // The connection and what it heard, known only to the bus code's own files.
  struct ConnectionState;

 private:
  explicit NetworkManagerBus(std::unique_ptr<ConnectionState> state);
  std::unique_ptr<ConnectionState> state_;
};

}  // namespace quilmare
