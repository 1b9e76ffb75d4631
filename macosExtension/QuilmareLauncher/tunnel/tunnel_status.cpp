// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_status.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tunnel/tunnel_start.h"

namespace quilmare {

namespace {

// Where a status's answer meets the handler that waits for it.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::optional<std::string> answer;
};

// Held by the status request and its completion. When the last holder is
// gone, answered or not, at whichever step, the waiting handler is told.
class Answer {
 public:
  explicit Answer(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    {
      const std::lock_guard lock(slot_->mutex);
      slot_->done = true;
    }
    slot_->changed.notify_all();
  }

  void give(std::string text) {
    const std::lock_guard lock(slot_->mutex);
    slot_->answer = std::move(text);
  }

 private:
  const std::shared_ptr<AnswerSlot> slot_;
};

void answer(TunnelTurn& turn, const std::shared_ptr<Answer>& answer, const LastStartFailure& outcomes,
            std::optional<std::vector<TunnelProviderManagerPtr>> managers, std::optional<Error> error) {
  const TunnelProviderManagerPtr own = managers ? findOwnConfiguration(*managers) : nullptr;
  VpnConnectionStatus state = VpnConnectionStatus::invalid;
  if (own) {
    const Result<VpnConnectionStatus> told = turn.service().status(*own);
    if (!told) return;
    state = *told;
  } else if (error) {
    // A list that failed may have missed it: no answer rather than a wrong one.
    return;
  }
  std::string text(connectionStatusWord(state));
  text += '\n';
  if (const std::optional<std::string> line = outcomes.line()) text.append(*line).append("\n");
  answer->give(std::move(text));
}

}  // namespace

std::string_view connectionStatusWord(VpnConnectionStatus status) {
  switch (status) {
    case VpnConnectionStatus::invalid:
      return "invalid";
    case VpnConnectionStatus::disconnected:
      return "disconnected";
    case VpnConnectionStatus::connecting:
      return "connecting";
    case VpnConnectionStatus::connected:
      return "connected";
    case VpnConnectionStatus::reasserting:
      return "reasserting";
    case VpnConnectionStatus::disconnecting:
      return "disconnecting";
  }
  return "invalid";
}

std::optional<std::string> tunnelStatus(TunnelTurns& turns, const LastStartFailure& outcomes,
                                        std::chrono::steady_clock::time_point deadline) {
  const auto slot = std::make_shared<AnswerSlot>();
  const std::uint64_t ticket =
      turns.take(TunnelRequestKind::status, [held = std::make_shared<Answer>(slot), &outcomes](TunnelTurn turn) {
        turn.service().loadAllFromPreferences(
            [turn, held, &outcomes](std::optional<std::vector<TunnelProviderManagerPtr>> managers,
                                    std::optional<Error> error) mutable {
              try {
                answer(turn, held, outcomes, std::move(managers), std::move(error));
              } catch (...) {
                // No memory, most likely: no answer.
              }
            });
      });
  std::unique_lock lock(slot->mutex);
  if (!slot->changed.wait_until(lock, deadline, [&] { return slot->done; })) {
    lock.unlock();
    turns.withdraw(ticket);
    lock.lock();
  }
  return std::move(slot->answer);
}

}  // namespace quilmare
