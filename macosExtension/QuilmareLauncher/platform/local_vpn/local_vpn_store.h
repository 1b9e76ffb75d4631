// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <memory>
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
// in the service's order. Other members, of the whole store, of an entry or of
// its protocol configuration, are any JSON at any depth: this version does not
// read them, and writes them back as they were (members of an object in the
// order of their names) with the entry whose identifier they came with.

// The largest store file that is read or written: about 25,000
// configurations, far beyond any real store, and small enough that reading
// one, at tens of bytes of memory for each byte of JSON, stays within what a
// desktop process can spare.
constexpr std::size_t kMaxVpnStoreBytes = 16 << 20;

// A store as read: its configurations, and what else the file held.
class VpnStore {
 public:
  explicit VpnStore(std::vector<TunnelProviderManager> configurations = {});
  VpnStore(VpnStore&&) noexcept;
  VpnStore& operator=(VpnStore&&) noexcept;
  ~VpnStore();

  // In the service's order; changed freely. An entry keeps the unknown
  // members of the stored entry with the same identifier.
  std::vector<TunnelProviderManager> configurations;

 private:
  friend Result<VpnStore> parseVpnStore(std::string_view bytes);
  friend Result<std::string> formatVpnStore(const VpnStore& store);
  struct Unknown;
  std::unique_ptr<Unknown> unknown_;  // none when nothing was read
};

// The store that `bytes` hold. An error saying why when they are not one: not
// JSON, a member missing or of another kind, an integer beyond the signed
// 64-bit range, an identifier that is not a lower-case UUID or that two
// entries share. The description never quotes the bytes. Nesting of any depth
// is read without deep recursion.
Result<VpnStore> parseVpnStore(std::string_view bytes);

// The bytes of `store`: its configurations in order, with the unknown members
// it was read with. An error when one cannot be stored (it has no store
// identifier or no protocol configuration, or one of its texts is not valid
// UTF-8) or when the bytes would be more than kMaxVpnStoreBytes.
Result<std::string> formatVpnStore(const VpnStore& store);

// One configuration as a JSON document of its own, in the form of a store
// entry of known members only. Errors as for formatVpnStore.
Result<std::string> formatVpnStoreEntry(const TunnelProviderManager& configuration);

// Whether `identifier` has the form of a store identifier: a UUID in lower case.
bool isVpnStoreIdentifier(std::string_view identifier);

// A fresh random store identifier.
Result<std::string> makeVpnStoreIdentifier();

}  // namespace quilmare
