// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_error_text.h"

#include <string_view>

#include "platform/network_manager/module/network_manager_settings.h"

namespace quilmare {

Error withoutCredentials(const Error& error, const TunnelProviderManager& manager) {
  if (!manager.protocolConfiguration) return error;
  const ProviderConfiguration& configuration = manager.protocolConfiguration->providerConfiguration;
  for (std::string_view key : kCredentialKeys) {
    const auto entry = configuration.find(std::string(key));
    if (entry == configuration.end()) continue;
    const auto* secret = std::get_if<std::string>(&entry->second);
    // An empty secret is skipped because find would locate it in every message. The first
    // credential found is enough, since the message is dropped whole.
    if (secret == nullptr || secret->empty() || error.message().find(*secret) == std::string::npos) continue;
    // Built with an empty message, the description keeps only the method and the D-Bus error name.
    std::string shown = Error(error.operation(), error.name(), "").description();
    if (!shown.empty()) shown += ' ';
    shown += "(NetworkManager's message withheld: it quotes a credential)";
    // The system code is carried over, so callers can still tell failures apart by it.
    return Error(std::move(shown), error.systemCode());
  }
  return error;
}

Status withoutCredentials(Status outcome, const TunnelProviderManager& manager) {
  // A success has no error to search and passes through.
  if (outcome) return outcome;
  return withoutCredentials(outcome.error(), manager);
}

}  // namespace quilmare
