// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "fake_vpn_service.h"
#include "standard_error_capture.h"
#include "temporary_home.h"
#include "tunnel/tunnel_start.h"
#include "tunnel/tunnel_stop.h"

namespace quilmare {
namespace {

using namespace std::chrono_literals;

// Tunnel requests on the fake service, whose completions run when drained.
struct Road {
  // The answer of a status taken now, with the fake's completions run as they
  // come, or given up at `deadline`.
  std::optional<std::string> askStatus(std::chrono::steady_clock::time_point deadline) {
    auto asked = std::async(std::launch::async, [&] { return tunnelStatus(turns, outcomes, deadline); });
    while (asked.wait_for(1ms) != std::future_status::ready) service.drain();
    return asked.get();
  }

  // A start with `settings` ("" for none), carried out to its end.
  void start(const test::TemporaryHome& home, const std::string& settings) {
    if (settings.empty()) {
      test::fs::remove(home.settingsFile());
    } else {
      home.writeSettings(settings);
    }
    startTunnel(turns, outcomes);
    service.drain();
  }

  std::string lastIdentifier() const { return service.stored().back().identifier; }

  FakeVpnService service;
  LastStartFailure outcomes;
  TunnelTurns turns{service};
};

TEST(TunnelStatus, TellsTheStateOfTheConfigurationAStartUsesAndTheLastStartsFailure) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  const struct {
    const char* name;
    std::function<void(Road&)> arrange;
    std::optional<std::string> answer;
  } cases[] = {
      {"nothing saved", [](Road&) {}, "invalid\n"},
      {"started, not up", [&](Road& r) { r.start(home, "{}"); }, "disconnected\n"},
      {"started and up",
       [&](Road& r) {
         r.start(home, "{}");
         r.service.setStatus(r.lastIdentifier(), VpnConnectionStatus::connected);
       },
       "connected\n"},
      {"a refused start",
       [&](Road& r) {
         r.service.failStart("refused");
         r.start(home, "{}");
       },
       "disconnected\nstartVPNTunnel error: refused\n"},
      {"a failed save",
       [&](Road& r) {
         r.service.failSave("no room");
         r.start(home, "{}");
       },
       "invalid\nsaveToPreferences error: no room\n"},
      {"no settings", [&](Road& r) { r.start(home, "[]"); },
       "invalid\nsettings error: vpn-tunnel-config.json is not a JSON object\n"},
      {"a started tunnel, then no settings",
       [&](Road& r) {
         r.start(home, "{}");
         r.service.setStatus(r.lastIdentifier(), VpnConnectionStatus::connected);
         r.start(home, "");
       },
       "connected\nsettings error: vpn-tunnel-config.json is missing\n"},
      {"no settings, then a start that is refused",
       [&](Road& r) {
         r.start(home, "");
         r.service.failStart("refused");
         r.start(home, "{}");
       },
       "disconnected\nstartVPNTunnel error: refused\n"},
      {"the service cannot tell",
       [&](Road& r) {
         r.start(home, "{}");
         r.service.failStatus("no bus");
       },
       std::nullopt},
      {"the listing fails", [](Road& r) { r.service.failLoadAll("unreadable", false); }, std::nullopt},
      {"the listing fails but holds its own",
       [&](Road& r) {
         r.start(home, "{}");
         r.service.failLoadAll("one profile unreadable", true);
       },
       "disconnected\n"},
  };
  for (const auto& c : cases) {
    Road road;
    c.arrange(road);
    EXPECT_EQ(road.askStatus(std::chrono::steady_clock::now() + 30s), c.answer) << c.name;
  }
}

TEST(TunnelStatus, AFailureIsToldUntilAStartTakenAfterItHasItsTunnelStarted) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  Road road;
  road.service.failStart("refused");
  road.start(home, "{}");
  const auto deadline = [] { return std::chrono::steady_clock::now() + 30s; };
  EXPECT_EQ(road.askStatus(deadline()), "disconnected\nstartVPNTunnel error: refused\n");
  EXPECT_EQ(road.askStatus(deadline()), "disconnected\nstartVPNTunnel error: refused\n") << "told again";
  road.service.failStart(std::nullopt);
  road.start(home, "{}");
  EXPECT_EQ(road.askStatus(deadline()), "disconnected\n");

  // A start that fails at once for want of settings while an earlier one is
  // still under way is the later: its failure stands once the earlier starts.
  home.writeSettings("{}");
  startTunnel(road.turns, road.outcomes);
  test::fs::remove(home.settingsFile());
  startTunnel(road.turns, road.outcomes);
  road.service.drain();
  EXPECT_EQ(road.service.operations().back(), "start");
  EXPECT_EQ(road.askStatus(deadline()), "disconnected\nsettings error: vpn-tunnel-config.json is missing\n");
}

TEST(TunnelStatus, AnswersAfterTheRequestsTakenBeforeItOrNotAtAllByItsDeadline) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  Road road;
  home.writeSettings("{}");
  startTunnel(road.turns, road.outcomes);
  // The start holds the turn as long as its listing is not drained.
  EXPECT_EQ(tunnelStatus(road.turns, road.outcomes, std::chrono::steady_clock::now() + 100ms), std::nullopt);
  road.service.drain();
  EXPECT_EQ(road.service.operations(), (std::vector<std::string>{"loadAll", "save", "load", "start"}))
      << "the status given up was withdrawn, not carried out";
  road.service.setStatus(road.lastIdentifier(), VpnConnectionStatus::connected);
  stopTunnel(road.turns);
  road.service.setStatus(road.lastIdentifier(), VpnConnectionStatus::disconnecting);
  EXPECT_EQ(road.askStatus(std::chrono::steady_clock::now() + 30s), "disconnecting\n");
  const std::vector<std::string> operations = road.service.operations();
  EXPECT_EQ(std::vector<std::string>(operations.end() - 4, operations.end()),
            (std::vector<std::string>{"loadAll", "stop", "loadAll", "status"}));
}

TEST(TunnelStatus, AStatusDroppedUnrunAnswersNothingAtOnce) {
  const test::TemporaryHome home;
  Road road;
  road.service.refuseNextRequest("no thread for the queue");
  EXPECT_EQ(tunnelStatus(road.turns, road.outcomes, std::chrono::steady_clock::now() + 30s), std::nullopt);
  road.turns.close();
  EXPECT_EQ(tunnelStatus(road.turns, road.outcomes, std::chrono::steady_clock::now() + 30s), std::nullopt);
}

}  // namespace
}  // namespace quilmare
