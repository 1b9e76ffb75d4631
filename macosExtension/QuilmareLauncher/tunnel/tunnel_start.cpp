#include "tunnel/tunnel_start.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/standard_error.h"
#include "tunnel/tunnel_config.h"

namespace quilmare {

namespace {

// The packet-tunnel provider extension, named by the build.
constexpr std::string_view tunnelBundleId = QUILMARE_TUNNEL_BUNDLE_ID;

// Start requests take turns: one lists the configurations only once the one
// before it has saved its own, so that starts in quick succession find and
// reuse that configuration instead of each making one more.
class StartTurns {
 public:
  // Runs `start` now when no start has the turn, otherwise once the turn
  // passes to it.
  void take(std::function<void()> start) {
    {
      const std::lock_guard lock(mutex_);
      if (busy_) {
        waiting_.push_back(std::move(start));
        return;
      }
      busy_ = true;
    }
    begin(start);
  }

  // The start that had the turn has ended, well or not: the next one runs.
  void pass() {
    std::function<void()> next;
    {
      const std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        busy_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    begin(next);
  }

 private:
  // A start whose first request cannot even be asked for ends at once.
  void begin(const std::function<void()>& start) {
    try {
      start();
    } catch (...) {
      pass();
    }
  }

  std::mutex mutex_;
  bool busy_ = false;
  std::deque<std::function<void()>> waiting_;
};

// Every start request of the process, on whichever service.
StartTurns& startTurns() {
  static StartTurns turns;
  return turns;
}

// Ends a start with its one line on standard error, and passes the turn.
void endWithFailure(std::string_view operation, const Error& error) {
  try {
    std::string line = "Quilmare Launcher: ";
    line.append(operation).append(" error: ").append(error.description()).append("\n");
    writeErrorLine(line);
  } catch (...) {
    // No memory for the line: the failure goes unreported, the turn passes all the same.
  }
  startTurns().pass();
}

// Asks for the request that `issue` makes; when even asking fails, the start
// ends there.
template <class Issue>
void continueWith(Issue issue) {
  try {
    issue();
  } catch (...) {
    startTurns().pass();
  }
}

void startLoaded(VpnConfigurationService& service, const TunnelProviderManager& manager) {
  const Status started = service.startVPNTunnel(manager);
  if (!started) return endWithFailure("startVPNTunnel", started.error());
  startTurns().pass();
}

// The first configuration that an earlier start made: described exactly
// "Quilmare", for this provider.
TunnelProviderManagerPtr findOwnConfiguration(const std::vector<TunnelProviderManagerPtr>& managers) {
  for (const TunnelProviderManagerPtr& manager : managers) {
    if (manager->localizedDescription == tunnelDescription && manager->protocolConfiguration &&
        manager->protocolConfiguration->providerBundleIdentifier == tunnelBundleId) {
      return manager;
    }
  }
  return nullptr;
}

void saveLoadAndStart(VpnConfigurationService& service, TunnelProviderManagerPtr manager) {
  service.saveToPreferences(manager, [&service, manager](std::optional<Error> saveError) {
    if (saveError) return endWithFailure("saveToPreferences", *saveError);
    continueWith([&service, &manager] {
      service.loadFromPreferences(manager, [&service, manager](std::optional<Error> loadError) {
        if (loadError) return endWithFailure("loadFromPreferences", *loadError);
        startLoaded(service, *manager);
      });
    });
  });
}

// Lists the configurations and starts the tunnel of this process's own, made
// anew when there is none.
void listAndStart(VpnConfigurationService& service, TunnelProviderProtocol protocol) {
  service.loadAllFromPreferences([&service, protocol = std::move(protocol)](
                                     std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                     std::optional<Error>) mutable {
    continueWith([&] {
      // One configuration serves every start, not one more per start.
      TunnelProviderManagerPtr manager = managers ? findOwnConfiguration(*managers) : nullptr;
      if (!manager) {
        manager = std::make_shared<TunnelProviderManager>();
        manager->localizedDescription = std::string(tunnelDescription);
      }
      manager->protocolConfiguration = std::move(protocol);
      saveLoadAndStart(service, std::move(manager));
    });
  });
}

}  // namespace

void startTunnel(VpnConfigurationService& service) {
  const std::optional<TunnelConfig> config = readTunnelConfig();
  if (!config) return;

  TunnelProviderProtocol protocol;
  protocol.providerBundleIdentifier = std::string(tunnelBundleId);
  protocol.providerConfiguration = makeProviderConfiguration(*config);
  protocol.serverAddress = config->address;

  // The service outlives every request; the completions hold what they use.
  startTurns().take([&service, protocol = std::move(protocol)] { listAndStart(service, protocol); });
}

}  // namespace quilmare
