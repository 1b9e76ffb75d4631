// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/network_manager/network_manager_settings.h"

namespace quilmare {

// A profile's settings as NetworkManager gives them to the caller: none when
// it answers that the caller may not read them (Settings.PermissionDenied:
// another user's private profile).
using VisibleConnection = std::optional<NetworkManagerConnection>;

// NetworkManager's objects on the system bus (the one DBUS_SYSTEM_BUS_ADDRESS
// names when it is set), reached by synchronous calls that each give up
// after the timeout the bus was opened with. Objects are named by their
// D-Bus paths. Every error reads "<method>: <D-Bus error name>: <message>".
// Not for use by two threads at once.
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

  // Whether org.freedesktop.NetworkManager has an owner on the bus.
  Result<bool> networkManagerHasOwner();

  // From now on, NetworkManager's announcements of its profiles are queued
  // for takeSettingsChanges; an error when they cannot be had. Only
  // announcements from the name's owner of the moment count.
  Status watchSettings();
  // The announcements that have come in since the last call, in order. They
  // come in while the bus is in use; this also takes those waiting unread.
  // An error when the connection failed: some may have been lost.
  Result<std::vector<SettingsChange>> takeSettingsChanges();
  // Reads what has come in without waiting, queuing the announcements among
  // it; an error when the connection has failed or been closed (the bus
  // daemon ended), after which no call on it can succeed.
  Status processIncoming();

  // Settings.AddConnection2: the new connection's path.
  Result<std::string> addConnection(const NetworkManagerConnection& connection, std::uint32_t flags);
  Result<std::string> connectionByUuid(const std::string& uuid);
  // Settings.ListConnections, in NetworkManager's order.
  Result<std::vector<std::string>> listConnections();
  // Settings.Connection.Update2 of what Settings.Connection.GetSettings gives,
  // with `connection`'s connection.id, connection.permissions,
  // vpn.service-type, vpn.data and vpn.secrets in place of the stored ones:
  // every other setting stays as it is stored.
  Status updateConnection(const std::string& path, const NetworkManagerConnection& connection, std::uint32_t flags);
  // Settings.Connection.GetSettings, and GetSecrets("vpn") when `withSecrets`.
  // Settings that are missing or of another type than ours read as empty.
  Result<NetworkManagerConnection> connectionSettings(const std::string& path, bool withSecrets);
  // Settings.Connection.GetSettings of each of `paths`, in their order; a
  // profile the caller may not read (told by the D-Bus error's name) gives
  // none. The calls are sent without awaiting each answer (as many at once
  // as the bus lets one connection have waiting), so they cost a few round
  // trips, not one each.
  std::vector<Result<VisibleConnection>> connectionsSettings(const std::vector<std::string>& paths);

  // ActivateConnection(path, "/", "/"): the active connection's path.
  Result<std::string> activateConnection(const std::string& path);
  Result<std::vector<std::string>> activeConnections();
  // Of an active connection, its profile's uuid, its State and whether it is
  // a VPN: one Properties.GetAll; none when it has gone (NetworkManager
  // answers, by the D-Bus error's name, that no object is at the path).
  struct ActiveConnection {
    std::string uuid;
    std::uint32_t state = 0;
    bool vpn = false;
  };
  Result<std::optional<ActiveConnection>> activeConnection(const std::string& activePath);
  // The VpnState property of a VPN's active connection; none when it has gone.
  Result<std::optional<std::uint32_t>> vpnState(const std::string& activePath);
  Status deactivateConnection(const std::string& activePath);

 private:
  struct Parts;
  explicit NetworkManagerBus(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace quilmare
