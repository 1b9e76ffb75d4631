// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// `error` of a request on `manager`, fit to be shown. A bus error reads
// "<method>: <D-Bus error name>: <NetworkManager's message>", and that
// message may quote what it was sent: when it holds the text of one of the
// manager's credentials (an empty one quotes nothing), the message is dropped
// whole, "<method>: <D-Bus error name> (NetworkManager's message withheld: it
// quotes a credential)"; otherwise `error` is passed on as it is.
Error withoutCredentials(const Error& error, const TunnelProviderManager& manager);

}  // namespace quilmare
