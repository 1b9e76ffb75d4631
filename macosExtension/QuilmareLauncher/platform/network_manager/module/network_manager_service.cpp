// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_service.h"

#include <algorithm>
#include <utility>

#include "platform/network_manager/module/network_manager_active_view.h"
#include "platform/network_manager/module/network_manager_bus.h"
#include "platform/network_manager/module/network_manager_error_text.h"
#include "platform/network_manager/module/network_manager_profile_view.h"
#include "platform/network_manager/module/network_manager_reasons.h"
#include "platform/network_manager/module/network_manager_secret_agent.h"
#include "platform/network_manager/module/network_manager_settings.h"
#include "platform/random_uuid.h"
#include "platform/user_account.h"
#include "platform/vpn_configuration_service.h"
#include "platform/wakeup.h"

namespace quilmare {

namespace {

// How long a stop follows the profile's active connections until they are gone.
constexpr std::chrono::seconds kStopFollowing = 2 * kNetworkManagerCallTimeout;

using Active = NetworkManagerActiveView::Active;

// Whether an announcement says that a connection is coming up or up.
bool comesUp(const NetworkManagerActiveView::Event& event) {
  if (event.vpn) return event.state >= kVpnPrepare && event.state <= kVpnActivated;
  return event.state == kActiveActivating || event.state == kActiveActivated;
}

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
    for (const NetworkManagerProfileView::Profile& profile : *profiles) {
      if (profile.settings == nullptr) {
        if (list.complete) list.complete = *profile.error;
        continue;
      }
      const NetworkManagerConnection& connection = *profile.settings;
      if (connection.type != "vpn" || connection.serviceType != tunnelBundleId_ ||
          connection.permissions != ownPermissions) {
        continue;
      }
      auto stored = decodeNetworkManagerConnection(connection);
      if (!stored) {
        if (list.complete) list.complete = Error(profile.path + ": " + stored.error().description());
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

  // Done when the tunnel is down, not when NetworkManager has answered: the
  // daemon may let an activation under way go on after a deactivation, so
  // the profile's active connections are followed until they are gone, and
  // one that comes back up is deactivated again.
  void stopVPNTunnel(const TunnelProviderManager& manager) override {
    if (manager.identifier.empty()) return;
    auto bus = openBus();
    if (!bus) return;
    const auto deadline = std::chrono::steady_clock::now() + kStopFollowing;
    std::size_t heard = actives_.events().size();
    if (!deactivate(**bus, manager.identifier)) return;
    for (;;) {
      const auto actives = actives_.current(**bus);
      if (!actives || std::none_of(actives->begin(), actives->end(), [&](const Active& active) {
            return active.uuid == manager.identifier && active.state != kActiveDeactivated;
          })) {
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) return;
      ServiceEvents events = (*bus)->events();
      events.deadline = events.deadline ? std::min(*events.deadline, deadline) : deadline;
      awaitEvents(events);
      (void)actives_.takeChanges(**bus);
      const auto& announced = actives_.events();
      for (std::size_t next = std::min(heard, announced.size()); next < announced.size(); ++next) {
        if (announced[next].uuid == manager.identifier && comesUp(announced[next])) {
          deactivateConnection(**bus, announced[next].path);
        }
      }
      heard = announced.size();
      if ((*bus)->closed()) return;
    }
  }

  // From the profile's active connections: one that is coming up or up, if
  // any, else one going down. The view tells them as they are once
  // NetworkManager has answered a round trip made now.
  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override {
    if (manager.identifier.empty()) return VpnConnectionStatus::disconnected;
    auto bus = openBus();
    if (!bus) return bus.error();
    if (Status synced = (*bus)->sync(); !synced) return synced.error();
    const auto actives = actives_.current(**bus);
    if (!actives) return actives.error();
    VpnConnectionStatus going = VpnConnectionStatus::disconnected;
    for (const Active& active : *actives) {
      if (active.uuid != manager.identifier) continue;
      if (active.state == kActiveActivating || active.state == kActiveActivated) {
        return connectionStatusOf(active.state, active.vpn ? active.vpnState : kVpnUnknown);
      }
      if (active.state == kActiveDeactivating) going = VpnConnectionStatus::disconnecting;
    }
    return going;
  }

  ServiceEvents events() override {
    ServiceEvents events = bus_ ? bus_->events() : ServiceEvents{};
    if (agent_) {
      ServiceEvents agent = agent_->events();
      events.descriptors.insert(events.descriptors.end(), agent.descriptors.begin(), agent.descriptors.end());
      if (agent.deadline) {
        events.deadline = events.deadline ? std::min(*events.deadline, *agent.deadline) : agent.deadline;
      }
    }
    return events;
  }

  // What was announced is read at once, as NetworkManager's own clients do,
  // so that a command finds the views current and what changed is told: a
  // tunnel of the user's own profile that ended by itself, once.
  ServiceChanges takeEvents() override {
    answerSecretRequests();
    if (!bus_) return {};
    ServiceChanges changes;
    const bool profiles = view_.takeChanges(*bus_);
    const bool actives = actives_.takeChanges(*bus_);
    if (profiles) (void)view_.current(*bus_);
    if (actives) (void)actives_.current(*bus_);
    changes.changed = profiles || actives;
    for (const NetworkManagerActiveView::Event& event : actives_.events()) {
      if (!isOwnProfile(event.uuid) || event.settled || actives_.settled(event.path)) continue;
      if (std::optional<std::string> end = tunnelEndOf(event.vpn, event.state, event.reason)) {
        actives_.settle(event.path);
        changes.ended.push_back(std::move(*end));
      }
    }
    actives_.clearEvents();
    if (bus_->closed()) dropBus();
    return changes;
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

  // Whether the profile `uuid` is one of the user's own of this provider, as
  // the profile view knows it.
  bool isOwnProfile(const std::string& uuid) {
    const NetworkManagerConnection* profile = view_.find(uuid);
    const auto user = userName();
    return profile != nullptr && user && profile->type == "vpn" && profile->serviceType == tunnelBundleId_ &&
           profile->permissions == std::vector<std::string>{"user:" + *user + ":"};
  }

  void dropBus() {
    bus_.reset();
    view_ = NetworkManagerProfileView();
    actives_ = NetworkManagerActiveView();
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
    // What the user set beside the settings stays: the profile as it is
    // stored, as the view read it unless a change was announced since.
    (void)view_.takeChanges(**bus);
    const NetworkManagerConnection* known = view_.find(uuid);
    Result<NetworkManagerConnection> stored =
        known != nullptr ? Result<NetworkManagerConnection>(*known) : (*bus)->connectionSettings(*path, false);
    if (!stored) return stored.error();
    const NetworkManagerConnection merged = mergeNetworkManagerConnection(*stored, *connection);
    if (Status updated = (*bus)->updateConnection(*path, merged, NetworkManagerBus::kToDisk); !updated) {
      return updated;
    }
    answerForProfile(uuid, merged, connection->secrets);
    return {};
  }

  // Where the user left a credential of the profile `uuid` out of
  // NetworkManager's store (`saved` with its flags), the launcher answers for
  // it with the settings' `credentials` while it runs. An agent that cannot
  // register leaves the asking to the user's own agents, as without the
  // launcher; the next save tries again.
  void answerForProfile(const std::string& uuid, const NetworkManagerConnection& saved,
                        const std::map<std::string, std::string>& credentials) {
    if (agent_ && agent_->closed()) agent_.reset();
    if (!agent_) {
      if (secretsLeftToAgents(saved.data, credentials).empty()) return;
      auto opened = NetworkManagerSecretAgent::open(tunnelBundleId_ + ".launcher", kNetworkManagerCallTimeout);
      if (!opened) return;
      agent_ = std::move(*opened);
    }
    agent_->answerFor(uuid, credentials);
  }

  void answerSecretRequests() {
    if (agent_ && !agent_->takeRequests()) agent_.reset();
  }

  Status load(TunnelProviderManager& manager) {
    if (manager.identifier.empty()) return neverSaved();
    auto bus = openBus();
    if (!bus) return bus.error();
    const auto path = pathOf(**bus, view_, manager.identifier);
    if (!path) return path.error();
    // NetworkManager gives the secrets only when asked apart: a
    // configuration that carries its credentials (one just saved) keeps them.
    const auto saved = encodeNetworkManagerConnection(manager, manager.identifier, "");
    const bool carriesCredentials = saved && !saved->secrets.empty();
    auto connection = (*bus)->connectionSettings(*path, !carriesCredentials);
    if (!connection) return connection.error();
    if (carriesCredentials) connection->secrets = saved->secrets;
    (void)view_.takeChanges(**bus);
    view_.remember(*path, *connection);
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
    (void)deactivate(**bus, manager.identifier);
    // The answer says the activation began; the tunnel comes up later.
    const auto active = (*bus)->activateConnection(*path);
    if (!active) return active.error();
    actives_.activated(*active, manager.identifier);
    return {};
  }

  // Deactivates every active connection of the profile `uuid` that is not
  // going down already; whether the active connections could be read.
  bool deactivate(NetworkManagerBus& bus, const std::string& uuid) {
    const auto actives = actives_.current(bus);
    if (!actives) return false;
    for (const Active& active : *actives) {
      if (active.uuid == uuid && active.state != kActiveDeactivating && active.state != kActiveDeactivated) {
        deactivateConnection(bus, active.path);
      }
    }
    return true;
  }

  // The user ends the tunnel of `activePath`: how it then ends (failed, as an
  // activation under way may) is the user's doing, not to be told.
  void deactivateConnection(NetworkManagerBus& bus, const std::string& activePath) {
    actives_.settle(activePath);
    (void)bus.deactivateConnection(activePath);
  }

  const std::string tunnelBundleId_;
  std::optional<std::string> user_;
  std::unique_ptr<NetworkManagerBus> bus_;
  // The secret agent, once a credential of the user's profile is one that
  // NetworkManager does not keep.
  std::unique_ptr<NetworkManagerSecretAgent> agent_;
  NetworkManagerProfileView view_;
  // Also which active connections' end was told (each is told once) or is
  // the user's own doing.
  NetworkManagerActiveView actives_;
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
