// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// `error` of a request on `manager`, fit to be shown. A bus error's message
// is NetworkManager's, which may quote what it was sent: when it holds the
// text of one of the manager's credentials (an empty one quotes nothing), the
// message is dropped whole, "<method>: <D-Bus error name> (NetworkManager's
// message withheld: it quotes a credential)"; otherwise `error` is passed on
// as it is.
Error withoutCredentials(const Error& error, const TunnelProviderManager& manager);

// The same for what a request gives: its error, if any, fit to be shown.
Status withoutCredentials(Status outcome, const TunnelProviderManager& manager);

}  // namespace quilmare
