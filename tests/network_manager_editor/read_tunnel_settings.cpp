// SPDX-License-Identifier: Apache-2.0
// The launcher's own reading of the tunnel settings file, for the tests of
// what the editor plugin exports: prints the nine settings that the launcher
// takes from $HOME's settings file as one JSON object, or "nothing: " and why
// on standard error with status 1 when it would take none.
#include <cstdio>

#include "platform/json.h"
#include "tunnel/tunnel_config.h"

int main() {
  const quilmare::Result<quilmare::TunnelConfig> config = quilmare::readTunnelConfig();
  if (!config) {
    std::fprintf(stderr, "nothing: %s\n", config.error().description().c_str());
    return 1;
  }
  const nlohmann::json settings = {
      {"address", config->address}, {"port", config->port},   {"uuid", config->uuid},
      {"publicKey", config->publicKey}, {"shortId", config->shortId}, {"sni", config->sni},
      {"flow", config->flow},       {"security", config->security}, {"allowInsecure", config->allowInsecure},
  };
  std::puts(settings.dump().c_str());
  return 0;
}
