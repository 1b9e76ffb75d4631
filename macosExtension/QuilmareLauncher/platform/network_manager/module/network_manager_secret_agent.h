// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// NetworkManager's secret agent for the launcher's own profile, on a system
// bus connection of its own (NetworkManager knows an agent by its connection
// and its user). It answers GetSecrets of the "vpn" setting of that profile
// alone, with the credentials it was given (the tunnel settings'), and only
// those that the request's flags leave out of NetworkManager's own store;
// every other request gets NoSecrets, one not from NetworkManager's name
// owner PermissionDenied, so that the user's own agents are asked as for any
// other VPN. It saves and keeps nothing of NetworkManager's. It is registered
// again when NetworkManager comes back, and goes with its connection.
// Credentials are never written anywhere, errors included. Used by one thread.
class NetworkManagerSecretAgent {
 public:
  // Opens the connection and registers as `identifier` (letters, digits,
  // "-", "_", "."), each call bounded by `timeout`; an error when either
  // fails.
  static Result<std::unique_ptr<NetworkManagerSecretAgent>> open(const std::string& identifier,
                                                                 std::chrono::milliseconds timeout);
  ~NetworkManagerSecretAgent();
  NetworkManagerSecretAgent(const NetworkManagerSecretAgent&) = delete;
  NetworkManagerSecretAgent& operator=(const NetworkManagerSecretAgent&) = delete;

  // From now on the profile `uuid` is answered with `credentials` (by their
  // settings' names), in place of what was answered before.
  void answerFor(const std::string& uuid, const std::map<std::string, std::string>& credentials);

  // What the connection waits for; once it is ready, takeRequests answers.
  ServiceEvents events();

  // Answers the requests that came in; an error when the connection failed,
  // and then closed() holds.
  Status takeRequests();

  // Whether the connection failed: its owner opens another.
  bool closed() const;

  struct State;

 private:
  explicit NetworkManagerSecretAgent(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quilmare
