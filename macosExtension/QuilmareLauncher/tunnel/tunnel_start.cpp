// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_start.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/standard_error.h"
#include "tunnel/app_identity.h"
#include "tunnel/tunnel_config.h"

namespace quilmare {

TunnelProviderManagerPtr findOwnConfiguration(const std::vector<TunnelProviderManagerPtr>& managers) {
  for (const TunnelProviderManagerPtr& manager : managers) {
    if (manager->localizedDescription == tunnelDescription && manager->protocolConfiguration &&
        manager->protocolConfiguration->providerBundleIdentifier == tunnelBundleId) {
      return manager;
    }
  }
  return nullptr;
}

namespace {

// One start with its turn, step by step: list, pick, save, load, start. Each
// step asks the service and hands the next step to the completion, which
// gives the outcome back; the completions share the start, and with it the
// turn, which passes when the last of them is gone, at whichever step.
class Start : public std::enable_shared_from_this<Start> {
 public:
  Start(TunnelTurn turn, TunnelProviderProtocol protocol, LastStartFailure& outcomes, std::uint64_t number)
      : turn_(std::move(turn)), protocol_(std::move(protocol)), outcomes_(outcomes), number_(number) {}

  void list() { service().loadAllFromPreferences(then(&Start::pick)); }

 private:
  // One configuration serves every start, not one more per start. A list
  // that failed may have missed it: a new one then could be its second copy.
  void pick(std::optional<std::vector<TunnelProviderManagerPtr>> managers, std::optional<Error> error) {
    manager_ = managers ? findOwnConfiguration(*managers) : nullptr;
    if (!manager_) {
      if (error) return fail("loadAllFromPreferences", *error);
      manager_ = std::make_shared<TunnelProviderManager>();
      manager_->localizedDescription = std::string(tunnelDescription);
    }
    manager_->protocolConfiguration = std::move(protocol_);
    service().saveToPreferences(manager_, then(&Start::saved));
  }

  void saved(std::optional<Error> error) {
    if (error) return fail("saveToPreferences", *error);
    service().loadFromPreferences(manager_, then(&Start::loaded));
  }

  void loaded(std::optional<Error> error) {
    if (error) return fail("loadFromPreferences", *error);
    const Status started = service().startVPNTunnel(*manager_);
    if (!started) return fail("startVPNTunnel", started.error());
    outcomes_.started(number_);
  }

  // The completion that gives its outcome back to `step` of this start.
  template <class... Outcome>
  std::function<void(Outcome...)> then(void (Start::*step)(Outcome...)) {
    return [self = shared_from_this(), step](Outcome... outcome) {
      try {
        (self.get()->*step)(std::move(outcome)...);
      } catch (...) {
        // No memory, most likely: the start ends here.
      }
    };
  }

  // Ends the start with its one line on standard error, kept for the
  // application without its prefix and newline.
  void fail(std::string_view operation, const Error& error) {
    std::string line = std::string(kLinePrefix);
    line.append(operation).append(" error: ").append(error.description()).append("\n");
    writeErrorLine(line);
    outcomes_.failed(number_, line.substr(kLinePrefix.size(), line.size() - kLinePrefix.size() - 1));
  }

  static constexpr std::string_view kLinePrefix = "Quilmare Launcher: ";

  VpnConfigurationService& service() const { return turn_.service(); }

  const TunnelTurn turn_;
  TunnelProviderProtocol protocol_;
  TunnelProviderManagerPtr manager_;
  LastStartFailure& outcomes_;
  const std::uint64_t number_;
};

}  // namespace

void startTunnel(TunnelTurns& turns, LastStartFailure& outcomes) {
  const std::uint64_t number = outcomes.taken();
  const Result<TunnelConfig> config = readTunnelConfig();
  if (!config) return outcomes.failed(number, "settings error: " + config.error().description());

  TunnelProviderProtocol protocol;
  protocol.providerBundleIdentifier = std::string(tunnelBundleId);
  protocol.providerConfiguration = makeProviderConfiguration(*config);
  protocol.serverAddress = config->address;

  turns.take(TunnelRequestKind::start,
             [protocol = std::move(protocol), &outcomes, number](TunnelTurn turn) mutable {
               std::make_shared<Start>(std::move(turn), std::move(protocol), outcomes, number)->list();
             });
}

}  // namespace quilmare
