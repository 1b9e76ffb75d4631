// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <NetworkManager.h>

G_BEGIN_DECLS

// `connection` with the VPN credentials NetworkManager keeps for it: a
// client's copy of a saved profile (nmcli's, for "connection export") never
// carries them, so they are asked of NetworkManager, as the user who runs
// this; any other connection is returned as it is, with its own. NULL, with
// why, when NetworkManager cannot be asked or refuses.
NMConnection *quilmare_connection_with_secrets(NMConnection *connection, GError **error);

G_END_DECLS
