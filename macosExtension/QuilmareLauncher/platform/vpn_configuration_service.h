// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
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

// What a service answers a request on a configuration that it has never
// stored, as one without an identifier of its own: "the configuration has
// never been saved".
inline Error neverSaved() { return Error("the configuration has never been saved"); }

// The configurations a listing read, in the service's order, and whether that
// is all of them: `complete` holds the error of the first that could not be
// read, which the list then lacks.
struct VpnConfigurationList {
  std::vector<TunnelProviderManager> configurations;
  Status complete;
};

// The state of a configuration's tunnel, as its connection tells it.
enum class VpnConnectionStatus { invalid, disconnected, connecting, connected, reasserting, disconnecting };

// A descriptor to wait on until it is ready for `events` (as poll() takes
// them); a wait tells in `ready` what it found.
struct AwaitedDescriptor {
  int descriptor;
  short events;
  short ready = 0;
};

// What a service waits for while no request runs: any of `descriptors` turning
// ready, and `deadline`; none of either when it waits for nothing.
struct ServiceEvents {
  std::vector<AwaitedDescriptor> descriptors;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// What a service took in of its events: whether the state of a tunnel may
// have changed, and how each tunnel of the application's configurations that
// ended by itself (its provider failed or ended, the system dropped it)
// ended, in words ("the tunnel failed: …").
struct ServiceChanges {
  bool changed = false;
  std::vector<std::string> ended;
};

// The service that keeps VPN configurations in the VPN preferences and runs
// their tunnels. It is used by one thread, the tunnel worker, one call at a
// time: each call returns its outcome to its caller, within the service's own
// bound on how long one call may take.
class VpnConfigurationService {
 public:
  VpnConfigurationService() = default;
  VpnConfigurationService(const VpnConfigurationService&) = delete;
  VpnConfigurationService& operator=(const VpnConfigurationService&) = delete;
  virtual ~VpnConfigurationService() = default;

  // Every stored configuration of the application's, in the service's order;
  // an error when none can be listed. The configurations need not carry
  // their credentials (stopping needs none).
  virtual Result<VpnConfigurationList> loadAllFromPreferences() = 0;

  // Stores `manager`: a new one is added (and given its identifier), a saved
  // one replaces its own entry.
  virtual Status saveToPreferences(TunnelProviderManager& manager) = 0;

  // Brings `manager` up to date with its stored entry; an error when the store
  // cannot be read or holds no such entry.
  virtual Status loadFromPreferences(TunnelProviderManager& manager) = 0;

  // The configuration's connection: asks for its tunnel to start and returns
  // once the system has taken the request; an error when it refuses it.
  virtual Status startVPNTunnel(const TunnelProviderManager& manager) = 0;

  // The configuration's connection: asks for its tunnel to stop; no outcome.
  virtual void stopVPNTunnel(const TunnelProviderManager& manager) = 0;

  // The state of the tunnel of the configuration's connection as it is now:
  // `disconnected` when no tunnel of it runs; an error when the service
  // cannot tell.
  virtual Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) = 0;

  // What the service waits for between requests, asked before each wait: the
  // worker calls takeEvents() once it has come, and between requests.
  virtual ServiceEvents events() { return {}; }

  // Takes in what the service was told since it was last called (a daemon's
  // announcements, a provider that ended) and does what its deadlines ask.
  virtual ServiceChanges takeEvents() { return {}; }

  // How long finishRequests may take after a request taken just before the
  // end: the service's bound on what its requests leave running.
  virtual std::chrono::steady_clock::duration finishingTime() const = 0;

  // After the last request: lets what the requests set going end (providers
  // that were asked to stop), until `deadline` at the latest.
  virtual void finishRequests(std::chrono::steady_clock::time_point /*deadline*/) {}
};

}  // namespace quilmare
