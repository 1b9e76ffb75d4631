// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "network_manager.h"

#include "requester_watch.h"

// The org.freedesktop.NetworkManager.VPN.Plugin object, on libnm's service
// framework, which carries the interface, the states and the timers. Connect
// refuses settings that cannot work, brings up a tun device of its own that
// carries no traffic anywhere and reports it to NetworkManager as the tunnel,
// with an address from a documentation range that is never the default
// route; Disconnect removes it. NeedSecrets asks for the credentials the
// profile lacks. It contacts no server and changes nothing of the machine's
// own routes or addresses.
//
// Returns the plugin, serving under `busName` on the system bus, or nullptr
// with `error` saying why. `requester` is told of each Connect taken.
NMVpnServicePlugin* newVpnPlugin(const std::string& busName, RequesterWatch& requester, std::string& error);
