// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// How long one D-Bus call may wait for NetworkManager's answer.
inline constexpr std::chrono::seconds kNetworkManagerCallTimeout{5};

// The service over NetworkManager on the system bus: each configuration is a
// VPN connection profile of the effective user's own, its identifier the
// connection's uuid. Only the profiles it would have made itself are its
// configurations: vpn.service-type `tunnelBundleId` and connection.permissions
// exactly ["user:<effective user>:"]. Another user's, everyone's and a shared
// profile are never listed, so never updated, started or stopped. Saving a
// saved configuration replaces only its connection.id, vpn.service-type and
// the tunnel settings (its permissions stay the user's own), and keeps every
// other setting, the user's own vpn.data entries and the secret flags as they
// are stored (mergeNetworkManagerConnection). While a credential is one that
// NetworkManager does not store by its flags, the service answers for it as
// the profile's secret agent. The bus is opened at the first request,
// again after it could not be, and again by a request that finds the
// connection closed, as when the bus daemon was restarted.
std::unique_ptr<VpnConfigurationService> makeNetworkManagerService(std::string tunnelBundleId);

// Whether org.freedesktop.NetworkManager has an owner on the system bus; false
// when the bus cannot be reached.
bool networkManagerIsRunning();

}  // namespace quilmare
