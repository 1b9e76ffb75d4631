#pragma once

#include <memory>
#include <string>

#include "platform/vpn_configuration_service.h"

namespace quilmare {

// How long one D-Bus call may wait for NetworkManager's answer.
inline constexpr std::chrono::seconds kNetworkManagerCallTimeout{5};

// The service over NetworkManager on the system bus: each configuration is a
// VPN connection profile of the effective user's own, its identifier the
// connection's uuid; only profiles whose vpn.service-type is
// `tunnelBundleId` are listed. The bus is opened at the first request (and
// again after it could not be).
std::unique_ptr<VpnConfigurationService> makeNetworkManagerService(std::string tunnelBundleId);

// Whether org.freedesktop.NetworkManager has an owner on the system bus; false
// when the bus cannot be reached.
bool networkManagerIsRunning();

}  // namespace quilmare
