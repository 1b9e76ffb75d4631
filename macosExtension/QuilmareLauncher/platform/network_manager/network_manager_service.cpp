// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_service.h"

#include <mutex>
#include <utility>

#include "platform/network_manager/network_manager_bus.h"
#include "platform/network_manager/network_manager_error_text.h"
#include "platform/network_manager/network_manager_profile_view.h"
#include "platform/network_manager/network_manager_settings.h"
#include "platform/process_info.h"
#include "platform/random_uuid.h"
#include "platform/serial_queue.h"
#include "platform/vpn_service_requests.h"

namespace quilmare {

namespace {

class NetworkManagerService final : public VpnConfigurationService {
 public:
  explicit NetworkManagerService(std::string tunnelBundleId) : tunnelBundleId_(std::move(tunnelBundleId)) {}

  void saveToPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    submitMasked(std::move(manager), std::move(completion), &NetworkManagerService::save);
  }

  void loadFromPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    submitMasked(std::move(manager), std::move(completion), &NetworkManagerService::load);
  }

  void loadAllFromPreferences(LoadAllCompletion completion) override {
    submitListing(queue_, [this](std::optional<Error>& error) { return loadAll(error); }, std::move(completion));
  }

  Status startVPNTunnel(const TunnelProviderManager& manager) override {
    return outcomeOf([&]() -> Status {
      Status started = start(manager);
      if (!started) return withoutCredentials(started.error(), manager);
      return {};
    });
  }

  void stopVPNTunnel(const TunnelProviderManager& manager) override {
    if (manager.identifier.empty()) return;
    const auto stopOne = [this, identifier = manager.identifier] { stop(identifier); };
    // Without room in the queue the stop is made here, its calls bounded all the same.
    if (!queue_.submit(stopOne)) stopOne();
  }

  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override {
    return outcomeOf([&] { return connectionStatus(manager.identifier); });
  }

  // Every call is bounded: a start's listing, save, load and activation may
  // each wait out one bound on a daemon that answers late.
  std::chrono::steady_clock::duration finishingTime() const override { return 4 * kNetworkManagerCallTimeout; }

  void finishRequests(std::chrono::steady_clock::time_point deadline) override { (void)queue_.waitUntilIdle(deadline); }

 private:
  Status start(const TunnelProviderManager& manager) {
    if (manager.identifier.empty()) return neverSaved();
    std::lock_guard lock(busMutex_);
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto path = (*bus)->connectionByUuid(manager.identifier);
    if (!path) return path.error();
    // A running tunnel is started afresh with the saved settings, as the
    // daemon refuses to activate a connection that is active.
    deactivate(**bus, manager.identifier);
    // The answer says the activation began; the tunnel comes up later.
    const auto active = (*bus)->activateConnection(*path);
    if (!active) return active.error();
    return {};
  }

  // Runs `work` on `manager` on the service's thread and hands its outcome,
  // masked of credentials, to `completion`.
  void submitMasked(TunnelProviderManagerPtr manager, Completion completion,
                    std::optional<Error> (NetworkManagerService::*work)(TunnelProviderManager&)) {
    submitRequest(
        queue_,
        [this, manager = std::move(manager), work]() -> std::optional<Error> {
          std::optional<Error> error = (this->*work)(*manager);
          if (error) return withoutCredentials(std::move(*error), *manager);
          return std::nullopt;
        },
        std::move(completion));
  }

  // The bus, opened on first use, and again when the connection is found
  // closed (the bus daemon was restarted): the view goes with the old one,
  // which carried its announcements. The caller holds busMutex_.
  Result<NetworkManagerBus*> openBus() {
    if (bus_ && !bus_->processIncoming()) {
      bus_.reset();
      view_ = NetworkManagerProfileView();
    }
    if (!bus_) {
      auto opened = NetworkManagerBus::open(kNetworkManagerCallTimeout);
      if (!opened) return opened.error();
      bus_ = std::move(*opened);
    }
    return bus_.get();
  }

  std::optional<Error> save(TunnelProviderManager& manager) {
    const auto user = effectiveUserName();
    if (!user) return user.error();
    std::string uuid = manager.identifier;
    if (uuid.empty()) {
      auto fresh = makeRandomUuid();
      if (!fresh) return fresh.error();
      uuid = std::move(*fresh);
    }
    const auto connection = encodeNetworkManagerConnection(manager, uuid, *user);
    if (!connection) return connection.error();

    std::lock_guard lock(busMutex_);
    auto bus = openBus();
    if (!bus) return bus.error();
    if (manager.identifier.empty()) {
      const auto added =
          (*bus)->addConnection(*connection, NetworkManagerBus::kToDisk | NetworkManagerBus::kBlockAutoconnect);
      if (!added) return added.error();
      manager.identifier = std::move(uuid);
      return std::nullopt;
    }
    const auto path = (*bus)->connectionByUuid(uuid);
    if (!path) return path.error();
    if (Status updated = (*bus)->updateConnection(*path, *connection, NetworkManagerBus::kToDisk); !updated) {
      return updated.error();
    }
    return std::nullopt;
  }

  std::optional<Error> load(TunnelProviderManager& manager) {
    if (manager.identifier.empty()) return neverSaved();
    std::lock_guard lock(busMutex_);
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto path = (*bus)->connectionByUuid(manager.identifier);
    if (!path) return path.error();
    const auto connection = (*bus)->connectionSettings(*path, true);
    if (!connection) return connection.error();
    auto stored = decodeNetworkManagerConnection(*connection);
    if (!stored) return stored.error();
    manager.protocolConfiguration = std::move(stored->protocolConfiguration);
    manager.localizedDescription = std::move(stored->localizedDescription);
    return std::nullopt;
  }

  // The user's own profiles of this provider: those a save would have made,
  // whose permissions name the effective user alone. A profile the user may
  // not read is another's, passed over as one of another kind is; profiles
  // that cannot be read for another reason are left out, the first error kept.
  std::optional<std::vector<TunnelProviderManagerPtr>> loadAll(std::optional<Error>& error) {
    const auto user = effectiveUserName();
    if (!user) {
      error = user.error();
      return std::nullopt;
    }
    const std::vector<std::string> ownPermissions{"user:" + *user + ":"};
    std::lock_guard lock(busMutex_);
    auto bus = openBus();
    if (!bus) {
      error = bus.error();
      return std::nullopt;
    }
    const auto profiles = view_.current(**bus);
    if (!profiles) {
      error = profiles.error();
      return std::nullopt;
    }
    std::vector<TunnelProviderManagerPtr> managers;
    for (const auto& [path, visible] : *profiles) {
      if (!visible) {
        if (!error) error = visible.error();
        continue;
      }
      if (!*visible) continue;
      const NetworkManagerConnection& connection = **visible;
      if (connection.type != "vpn" || connection.serviceType != tunnelBundleId_ ||
          connection.permissions != ownPermissions) {
        continue;
      }
      auto stored = decodeNetworkManagerConnection(connection);
      if (!stored) {
        if (!error) error = Error(path + ": " + stored.error().description());
        continue;
      }
      managers.push_back(std::make_shared<TunnelProviderManager>(std::move(*stored)));
    }
    return managers;
  }

  void stop(const std::string& identifier) {
    std::lock_guard lock(busMutex_);
    auto bus = openBus();
    if (!bus) return;
    deactivate(**bus, identifier);
  }

  // From the profile's active connections, found by its uuid: one that is
  // coming up or up, if any, else one going down. A VPN's own state is asked
  // only of the one that tells.
  Result<VpnConnectionStatus> connectionStatus(const std::string& uuid) {
    if (uuid.empty()) return VpnConnectionStatus::disconnected;
    std::lock_guard lock(busMutex_);
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto actives = (*bus)->activeConnections();
    if (!actives) return actives.error();
    std::optional<Error> missed;
    VpnConnectionStatus going = VpnConnectionStatus::disconnected;
    for (const std::string& path : *actives) {
      const auto found = (*bus)->activeConnection(path);
      if (!found) {
        // It may have been the profile's.
        if (!missed) missed = found.error();
        continue;
      }
      // One that has gone since the list is not active, whosever it was.
      if (!*found || (*found)->uuid != uuid) continue;
      const NetworkManagerBus::ActiveConnection& active = **found;
      if (active.state != kActiveActivating && active.state != kActiveActivated) {
        if (active.state == kActiveDeactivating) going = VpnConnectionStatus::disconnecting;
        continue;
      }
      if (!active.vpn) return connectionStatusOf(active.state, kVpnUnknown);
      const auto vpn = (*bus)->vpnState(path);
      if (!vpn) return vpn.error();
      if (!*vpn) continue;
      return connectionStatusOf(active.state, **vpn);
    }
    if (missed && going == VpnConnectionStatus::disconnected) return *missed;
    return going;
  }

  // Deactivates every active connection of the profile `uuid`.
  static void deactivate(NetworkManagerBus& bus, const std::string& uuid) {
    const auto actives = bus.activeConnections();
    if (!actives) return;
    for (const std::string& path : *actives) {
      const auto active = bus.activeConnection(path);
      if (active && *active && (*active)->uuid == uuid) (void)bus.deactivateConnection(path);
    }
  }

  const std::string tunnelBundleId_;
  std::mutex busMutex_;
  std::unique_ptr<NetworkManagerBus> bus_;
  NetworkManagerProfileView view_;
  // Destroyed first: its last jobs still use the bus.
  SerialQueue queue_;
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
