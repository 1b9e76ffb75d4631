// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace quilmare {

// One value of a provider configuration: a text, an integer or a boolean,
// each kept as its own kind.
using ProviderValue = std::variant<std::string, std::int64_t, bool>;

// What the packet-tunnel provider receives, looked up by key.
using ProviderConfiguration = std::map<std::string, ProviderValue>;

// A packet-tunnel protocol: which provider runs the tunnel, with what.
struct TunnelProviderProtocol {
  std::string providerBundleIdentifier;
  ProviderConfiguration providerConfiguration;
  std::string serverAddress;
};

// A VPN configuration. `identifier` is the service's own name for it: empty
// until it is first saved, then fixed.
struct TunnelProviderManager {
  std::string identifier;
  std::optional<TunnelProviderProtocol> protocolConfiguration;
  std::optional<std::string> localizedDescription;
};

using TunnelProviderManagerPtr = std::shared_ptr<TunnelProviderManager>;

// The state of a configuration's tunnel, as its connection tells it.
enum class VpnConnectionStatus { invalid, disconnected, connecting, connected, reasserting, disconnecting };

// The service that keeps VPN configurations in the VPN preferences and runs
// their tunnels. Every completion runs at most once and is destroyed once it
// has run or is dropped unrun; it owns what it was given until then. It runs
// on a thread of the service, after the call that asked for it has returned;
// only when the service cannot queue the request does it run at once, with
// that error, on the caller's thread before the call returns. What a request's
// completions hold is released with them, so a caller that must learn of a
// request's end in any case does so in the destructor of what they hold.
class VpnConfigurationService {
 public:
  using Completion = std::function<void(std::optional<Error>)>;
  using LoadAllCompletion = std::function<void(
      std::optional<std::vector<TunnelProviderManagerPtr>>, std::optional<Error>)>;

  VpnConfigurationService() = default;
  VpnConfigurationService(const VpnConfigurationService&) = delete;
  VpnConfigurationService& operator=(const VpnConfigurationService&) = delete;
  virtual ~VpnConfigurationService() = default;

  // Stores `manager`: a new one is added (and given its identifier), a saved
  // one replaces its own entry. The completion gets the error when it was not
  // stored.
  virtual void saveToPreferences(TunnelProviderManagerPtr manager, Completion completion) = 0;

  // Brings `manager` up to date with its stored entry; an error when the store
  // cannot be read or holds no such entry.
  virtual void loadFromPreferences(TunnelProviderManagerPtr manager, Completion completion) = 0;

  // Every stored configuration, in the service's order. No list and an error
  // when the store cannot be read; a list may also come with an error. The
  // configurations need not carry their credentials (stopping needs none).
  virtual void loadAllFromPreferences(LoadAllCompletion completion) = 0;

  // The configuration's connection: asks for its tunnel to start and returns
  // at once; an error when the request is refused.
  virtual Status startVPNTunnel(const TunnelProviderManager& manager) = 0;

  // The configuration's connection: asks for its tunnel to stop; no outcome.
  virtual void stopVPNTunnel(const TunnelProviderManager& manager) = 0;

  // The state of the tunnel of the configuration's connection, asked of the
  // system now: `disconnected` when no tunnel of it runs; an error when the
  // service cannot tell. Called from a completion of the service's (it may
  // wait on the service, within its bounds).
  virtual Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) = 0;

  // How long finishRequests may take to carry out what a request taken just
  // before the end asks of the service.
  virtual std::chrono::steady_clock::duration finishingTime() const = 0;

  // Before the process ends: carries out the requests already taken, and
  // those that their completions make, until none is left or `deadline` has
  // come; then returns. A request still open at the deadline is dropped.
  virtual void finishRequests(std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace quilmare
