// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_error_text.h"

#include <string_view>

#include "platform/network_manager/network_manager_settings.h"

namespace quilmare {

Error withoutCredentials(const Error& error, const TunnelProviderManager& manager) {
  if (!manager.protocolConfiguration) return error;
  const std::string_view text = error.description();
  // Method names and D-Bus error names hold no ": ", so the message is what
  // follows the second one (or the first, in an error without a name).
  std::size_t messageStart = 0;
  for (int separator = 0; separator < 2; ++separator) {
    const std::size_t found = text.find(": ", messageStart);
    if (found == std::string_view::npos) break;
    messageStart = found + 2;
  }
  const std::string_view message = text.substr(messageStart);
  const ProviderConfiguration& configuration = manager.protocolConfiguration->providerConfiguration;
  for (std::string_view key : kCredentialKeys) {
    const auto entry = configuration.find(std::string(key));
    if (entry == configuration.end()) continue;
    const auto* secret = std::get_if<std::string>(&entry->second);
    if (secret == nullptr || secret->empty() || message.find(*secret) == std::string_view::npos) continue;
    constexpr std::string_view kWithheld = "(NetworkManager's message withheld: it quotes a credential)";
    if (messageStart == 0) return Error(std::string(kWithheld), error.systemCode());
    return Error(std::string(text.substr(0, messageStart - 2)) + " " + std::string(kWithheld), error.systemCode());
  }
  return error;
}

}  // namespace quilmare
