#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// The format of the local service's preferences file, read by other tools too:
//   {"configurations": [
//     {"identifier": "<lower-case UUID>",
//      "localizedDescription": "<text>",            (absent when there is none)
//      "protocolConfiguration": {"providerBundleIdentifier": "<text>",
//                                "serverAddress": "<text>",
//                                "providerConfiguration": {"<key>": <text, integer or boolean>, …}}},
//     …]}
// in the service's order. Members beyond these are ignored on reading and not
// written back.

// The configurations that `bytes` hold, in their order. An error saying why
// when they are not a store: not JSON, a member missing or of another kind, an
// integer beyond the signed 64-bit range, an identifier that is not a
// lower-case UUID or that two entries share, nesting deeper than the format
// has. The description never quotes the bytes.
Result<std::vector<TunnelProviderManager>> parseVpnStore(std::string_view bytes);

// The bytes of a store that holds `configurations` in order. An error when one
// cannot be stored: it has no store identifier or no protocol configuration, or
// one of its texts is not valid UTF-8.
Result<std::string> formatVpnStore(const std::vector<TunnelProviderManager>& configurations);

// One configuration as a JSON document of its own, in the form of a store
// entry. Errors as for formatVpnStore.
Result<std::string> formatVpnStoreEntry(const TunnelProviderManager& configuration);

// Whether `identifier` has the form of a store identifier: a UUID in lower case.
bool isVpnStoreIdentifier(std::string_view identifier);

// A fresh random store identifier.
Result<std::string> makeVpnStoreIdentifier();

}  // namespace quilmare
