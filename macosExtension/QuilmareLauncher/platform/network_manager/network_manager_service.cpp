// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_service.h"

#include <utility>

#include "platform/network_manager/network_manager_bus.h"
#include "platform/network_manager/network_manager_error_text.h"
#include "platform/network_manager/network_manager_profile_view.h"
#include "platform/network_manager/network_manager_settings.h"
#include "platform/process_info.h"
#include "platform/random_uuid.h"

namespace quilmare {

namespace {

Error neverSaved() { return Error("the configuration has never been saved"); }

class NetworkManagerService final : public VpnConfigurationService {
 public:
  explicit NetworkManagerService(std::string tunnelBundleId) : tunnelBundleId_(std::move(tunnelBundleId)) {}

  // The user's own profiles of this provider: those a save would have made,
  // whose permissions name the effective user alone. Profiles that cannot be
  // read are left out, the first error kept.
  Result<VpnConfigurationList> loadAllFromPreferences() override {
    const auto user = userName();
    if (!user) return user.error();
    const std::vector<std::string> ownPermissions{"user:" + *user + ":"};
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto profiles = view_.current(**bus);
    if (!profiles) return profiles.error();
    VpnConfigurationList list;
    for (const auto& [path, connection] : *profiles) {
      if (!connection) {
        if (list.complete) list.complete = connection.error();
        continue;
      }
      if (connection->type != "vpn" || connection->serviceType != tunnelBundleId_ ||
          connection->permissions != ownPermissions) {
        continue;
      }
      auto stored = decodeNetworkManagerConnection(*connection);
      if (!stored) {
        if (list.complete) list.complete = Error(path + ": " + stored.error().description());
        continue;
      }
      list.configurations.push_back(std::move(*stored));
    }
    return list;
  }

  Status saveToPreferences(TunnelProviderManager& manager) override {
    return withoutCredentials(save(manager), manager);
  }

  Status loadFromPreferences(TunnelProviderManager& manager) override {
    return withoutCredentials(load(manager), manager);
  }

  Status startVPNTunnel(const TunnelProviderManager& manager) override {
    return withoutCredentials(start(manager), manager);
  }

  void stopVPNTunnel(const TunnelProviderManager& manager) override {
    if (manager.identifier.empty()) return;
    auto bus = openBus();
    if (!bus) return;
    deactivate(**bus, manager.identifier);
  }

  // From the profile's active connections: one that is coming up or up, if
  // any, else one going down. A VPN's own state is asked only of the one that
  // tells.
  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override {
    if (manager.identifier.empty()) return VpnConnectionStatus::disconnected;
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto actives = (*bus)->activeConnections();
    if (!actives) return actives.error();
    std::optional<Error> missed;
    VpnConnectionStatus going = VpnConnectionStatus::disconnected;
    for (const std::string& path : *actives) {
      const auto active = (*bus)->activeConnection(path);
      if (!active) {
        // Most likely gone since the list; it may have been the profile's.
        if (!missed) missed = active.error();
        continue;
      }
      if (active->uuid != manager.identifier) continue;
      if (active->state != kActiveActivating && active->state != kActiveActivated) {
        if (active->state == kActiveDeactivating) going = VpnConnectionStatus::disconnecting;
        continue;
      }
      if (!active->vpn) return connectionStatusOf(active->state, kVpnUnknown);
      const auto vpn = (*bus)->vpnState(path);
      if (!vpn) return vpn.error();
      return connectionStatusOf(active->state, *vpn);
    }
    if (missed && going == VpnConnectionStatus::disconnected) return *missed;
    return going;
  }

  ServiceEvents events() override {
    if (!bus_) return {};
    return bus_->events();
  }

  bool takeEvents() override {
    if (!bus_) return false;
    const bool changed = view_.takeChanges(*bus_);
    if (bus_->closed()) dropBus();
    return changed;
  }

  // Every call is bounded: a start's listing, save, load and activation may
  // each wait out one bound on a daemon that answers late.
  std::chrono::steady_clock::duration finishingTime() const override { return 4 * kNetworkManagerCallTimeout; }

 private:
  // The user name, asked once: it is the effective user's for the life of the process.
  Result<std::string> userName() {
    if (!user_) {
      auto name = effectiveUserName();
      if (!name) return name.error();
      user_ = std::move(*name);
    }
    return *user_;
  }

  // The bus, opened on first use and again once it was found closed (the
  // bus daemon restarted, say), with a view of its own.
  Result<NetworkManagerBus*> openBus() {
    if (bus_ && bus_->closed()) dropBus();
    if (!bus_) {
      auto opened = NetworkManagerBus::open(kNetworkManagerCallTimeout);
      if (!opened) return opened.error();
      bus_ = std::move(*opened);
    }
    return bus_.get();
  }

  void dropBus() {
    bus_.reset();
    view_ = NetworkManagerProfileView();
  }

  // The path of the saved profile `uuid`: as the view knows it, else asked.
  static Result<std::string> pathOf(NetworkManagerBus& bus, const NetworkManagerProfileView& view,
                                    const std::string& uuid) {
    if (std::optional<std::string> known = view.pathOf(uuid)) return std::move(*known);
    return bus.connectionByUuid(uuid);
  }

  Status save(TunnelProviderManager& manager) {
    const auto user = userName();
    if (!user) return user.error();
    std::string uuid = manager.identifier;
    if (uuid.empty()) {
      auto fresh = makeRandomUuid();
      if (!fresh) return fresh.error();
      uuid = std::move(*fresh);
    }
    const auto connection = encodeNetworkManagerConnection(manager, uuid, *user);
    if (!connection) return connection.error();
    auto bus = openBus();
    if (!bus) return bus.error();
    if (manager.identifier.empty()) {
      const auto added =
          (*bus)->addConnection(*connection, NetworkManagerBus::kToDisk | NetworkManagerBus::kBlockAutoconnect);
      if (!added) return added.error();
      manager.identifier = std::move(uuid);
      return {};
    }
    const auto path = pathOf(**bus, view_, uuid);
    if (!path) return path.error();
    return (*bus)->updateConnection(*path, *connection, NetworkManagerBus::kToDisk);
  }

  Status load(TunnelProviderManager& manager) {
    if (manager.identifier.empty()) return neverSaved();
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto path = pathOf(**bus, view_, manager.identifier);
    if (!path) return path.error();
    const auto connection = (*bus)->connectionSettings(*path, true);
    if (!connection) return connection.error();
    auto stored = decodeNetworkManagerConnection(*connection);
    if (!stored) return stored.error();
    manager.protocolConfiguration = std::move(stored->protocolConfiguration);
    manager.localizedDescription = std::move(stored->localizedDescription);
    return {};
  }

  Status start(const TunnelProviderManager& manager) {
    if (manager.identifier.empty()) return neverSaved();
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto path = pathOf(**bus, view_, manager.identifier);
    if (!path) return path.error();
    // A running tunnel is started afresh with the saved settings, as the
    // daemon refuses to activate a connection that is active.
    deactivate(**bus, manager.identifier);
    // The answer says the activation began; the tunnel comes up later.
    const auto active = (*bus)->activateConnection(*path);
    if (!active) return active.error();
    return {};
  }

  // Deactivates every active connection of the profile `uuid`.
  static void deactivate(NetworkManagerBus& bus, const std::string& uuid) {
    const auto actives = bus.activeConnections();
    if (!actives) return;
    for (const std::string& path : *actives) {
      const auto active = bus.activeConnection(path);
      if (active && active->uuid == uuid) (void)bus.deactivateConnection(path);
    }
  }

  const std::string tunnelBundleId_;
  std::optional<std::string> user_;
  std::unique_ptr<NetworkManagerBus> bus_;
  NetworkManagerProfileView view_;
};

}  // namespace

std::unique_ptr<VpnConfigurationService> makeNetworkManagerService(std::string tunnelBundleId) {
  return std::make_unique<NetworkManagerService>(std::move(tunnelBundleId));
}

bool networkManagerIsRunning() {
  auto bus = NetworkManagerBus::open(kNetworkManagerCallTimeout);
  if (!bus) return false;
  const auto owned = (*bus)->networkManagerHasOwner();
  return owned && *owned;
}

}  // namespace quilmare
