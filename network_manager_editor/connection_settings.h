// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "tunnel_settings.h"

G_BEGIN_DECLS

// The profile name by which the launcher finds its own profile.
#define QUILMARE_PROFILE_ID "Quilmare"

// A new profile holding `settings` that the launcher takes as its own: named
// as it names its profile, of its provider's service type, private to the
// user running this (as the launcher makes it), the credentials stored by
// NetworkManager as the launcher stores them.
NMConnection *quilmare_connection_new(const QuilmareTunnelSettings *settings, GError **error);

// Sets the six settings in vpn.data and the three credentials in vpn.secrets
// of `setting`, leaving its other entries as they are.
void quilmare_vpn_setting_set(NMSettingVpn *setting, const QuilmareTunnelSettings *settings);

// The nine settings `connection` holds (the credentials as far as its
// secrets hold them); an absent one takes its default. False, with why, when
// it is no VPN profile or a setting is not of its kind.
gboolean quilmare_connection_get(NMConnection *connection, QuilmareTunnelSettings *settings, GError **error);

G_END_DECLS
