// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <systemd/sd-bus.h>

#include "platform/network_manager/module/network_manager_settings.h"

namespace quilmare {

// Writers of the settings that Settings.AddConnection2 and
// Settings.Connection.Update2 take, a{sa{sv}}, into a message being built.
// Each gives what sd-bus gave: negative (an errno value) when it failed.

// connection.id, uuid, type, autoconnect, permissions, vpn.service-type,
// data and secrets of `connection`.
int appendConnectionSettings(sd_bus_message* message, const NetworkManagerConnection& connection);

// The settings of `stored`, a GetSettings reply, with `connection`'s
// connection.id, connection.permissions, vpn.service-type, vpn.data and
// vpn.secrets in place of those stored (or beside them, in a setting of
// their own when it is missing). Every other value goes as it came, of the
// type it came in; of a setting or a key given twice, the first.
int appendUpdatedSettings(sd_bus_message* message, sd_bus_message* stored, const NetworkManagerConnection& connection);

}  // namespace quilmare
