// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fake_tunnel_worker.h"
#include "standard_error_capture.h"
#include "temporary_home.h"
#include "tunnel/tunnel_start.h"
#include "tunnel/tunnel_stop.h"

namespace quilmare {
namespace {

using namespace std::chrono_literals;

// Tunnel requests on a worker of the fake service.
struct Road : test::FakeTunnelWorker {
  // The answer of a status taken now.
  std::string answer() { return takeStatus(worker, outcomes, board, std::chrono::steady_clock::now() + 30s).answer; }

  // Takes each answer as postStatus posts it, so a test can compare what was posted with what
  // takeStatus returned.
  StatusBoard board;

  // A start with `settings` ("" for none), carried out to its end.
  void start(const test::TemporaryHome& home, const std::string& settings) {
    // Empty text stands for no file at all, unlike "[]", which is written and then refused for not
    // being an object. Removing a file that is not there is no error.
    if (settings.empty()) {
      test::fs::remove(home.settingsFile());
    } else {
      home.writeSettings(settings);
    }
    // Settled here, so that the outcome of the start is already kept when a test asks for the
    // answer.
    ASSERT_TRUE(takeStart(worker, outcomes));
    settle();
  }

  // Needs a configuration saved before it: back() of an empty list is undefined.
  std::string lastIdentifier() const { return service.stored().back().identifier; }
};

// The answer's first line is the state and its second, if there is one, the failure kept from a
// start. The cases set up one or both and compare the whole text.
TEST(TunnelStatus, TellsTheStateOfTheConfigurationAStartUsesAndTheLastStartsFailure) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  const struct {
    const char* name;
    std::function<void(Road&)> arrange;
    std::string answer;
  } cases[] = {
      {"nothing saved", [](Road&) {}, "invalid\n"},
      {"started, not up", [&](Road& r) { r.start(home, "{}"); }, "disconnected\n"},
      {"started and up",
       [&](Road& r) {
         // The fake leaves a started tunnel disconnected, so the state has to be set by hand, and
         // only after the start, which saves the configuration that lastIdentifier names.
         r.start(home, "{}");
         r.service.setStatus(r.lastIdentifier(), VpnConnectionStatus::connected);
       },
       "connected\n"},
      {"a refused start",
       [&](Road& r) {
         r.service.fail("start", "refused");
         r.start(home, "{}");
       },
       "disconnected\nstartVPNTunnel error: refused\n"},
      {"a failed save",
       [&](Road& r) {
         // Nothing is stored when the save fails, so the state is "invalid" for want of a
         // configuration, and the failure is told all the same.
         r.service.fail("save", "no room");
         r.start(home, "{}");
       },
       "invalid\nsaveToPreferences error: no room\n"},
      {"a start that ends for want of memory",
       [&](Road& r) {
         // The exception comes after the save, so the configuration exists and reads as
         // disconnected. It is told as a failure of the step it broke.
         r.service.throwIn("load");
         r.start(home, "{}");
       },
       "disconnected\nloadFromPreferences error: out of memory\n"},
      {"no settings", [&](Road& r) { r.start(home, "[]"); },
       "invalid\nsettings error: vpn-tunnel-config.json is not a JSON object\n"},
      {"a started tunnel, then no settings",
       [&](Road& r) {
         // A start without settings does not touch the tunnel that runs: it stays connected, and
         // only the failure line is added.
         r.start(home, "{}");
         r.service.setStatus(r.lastIdentifier(), VpnConnectionStatus::connected);
         r.start(home, "");
       },
       "connected\nsettings error: vpn-tunnel-config.json is missing\n"},
      {"no settings, then a start that is refused",
       [&](Road& r) {
         // Only the last failure is told: the refusal takes the place of the missing settings.
         r.start(home, "");
         r.service.fail("start", "refused");
         r.start(home, "{}");
       },
       "disconnected\nstartVPNTunnel error: refused\n"},
      {"the service cannot tell",
       [&](Road& r) {
         // The configuration must exist first. With none stored the state is "invalid" without the
         // service being asked for its status.
         r.start(home, "{}");
         r.service.fail("status", "no bus");
       },
       "unknown\nstatus error: no bus\n"},
      {"the listing fails", [](Road& r) { r.service.fail("loadAll", "unreadable"); },
       "unknown\nstatus error: unreadable\n"},
      {"the listing is not complete but holds its own",
       [&](Road& r) {
         // The start comes before the listing is made to fail, because with an incomplete list
         // that lacks its configuration it would save none.
         r.start(home, "{}");
         r.service.fail("loadAll", "one profile unreadable", true);
       },
       "disconnected\n"},
      {"the listing is not complete and lacks its own",
       [&](Road& r) { r.service.fail("loadAll", "one profile unreadable", true); }, "unknown\nstatus error: one profile unreadable\n"},
  };
  for (const auto& c : cases) {
    // The service, the outcomes and the board are new for each case; the home is shared, so each
    // start writes or removes the settings file itself.
    Road road;
    c.arrange(road);
    EXPECT_EQ(road.answer(), c.answer) << c.name;
  }
  // The lines of all cases in their order. Missing or malformed settings and a status that cannot
  // be told leave no line here; they appear in the answer alone.
  EXPECT_EQ(standardError.text(), "Quilmare Launcher: startVPNTunnel error: refused\n"
                                  "Quilmare Launcher: saveToPreferences error: no room\n"
                                  "Quilmare Launcher: loadFromPreferences error: out of memory\n"
                                  "Quilmare Launcher: startVPNTunnel error: refused\n");
}

// Asking for the status does not use the failure up. It goes away when a later start succeeds, and
// not when an earlier one does.
TEST(TunnelStatus, AFailureIsToldUntilAStartTakenAfterItHasItsTunnelStarted) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  Road road;
  road.service.fail("start", "refused");
  road.start(home, "{}");
  EXPECT_EQ(road.answer(), "disconnected\nstartVPNTunnel error: refused\n");
  EXPECT_EQ(road.answer(), "disconnected\nstartVPNTunnel error: refused\n") << "told again";
  // No error given takes the failure away, so the next start succeeds.
  road.service.fail("start", std::nullopt);
  road.start(home, "{}");
  EXPECT_EQ(road.answer(), "disconnected\n");

  // A start that fails at once for want of settings while an earlier one is
  // still under way is the later: its failure stands once the earlier starts.
  home.writeSettings("{}");
  {
    // Keeps the first start waiting until the second has failed for want of settings.
    const auto held = road.hold();
    ASSERT_TRUE(takeStart(road.worker, road.outcomes));
    // The first start already has its settings from when it was taken, so it is still carried out
    // without the file.
    test::fs::remove(home.settingsFile());
    ASSERT_TRUE(takeStart(road.worker, road.outcomes));
  }
  road.settle();
  // Checked before the answer is asked for, which adds a loadAll and a status of its own to the
  // record.
  EXPECT_EQ(road.service.operations().back(), "start");
  EXPECT_EQ(road.answer(), "disconnected\nsettings error: vpn-tunnel-config.json is missing\n");
}

// A tunnel end that the service takes in while it answers (NetworkManager's
// announcements, read up to a round trip) is told with the state it led to,
// once on standard error, and kept: it does not wait for the next change.
TEST(TunnelStatus, AnEndTakenInWhileAnsweringIsToldWithTheStateItLedTo) {
  using TakenIn = FakeVpnService::TakenIn;
  const ServiceChanges nothing{};
  // A change without an end: the state is asked again, but no line is told.
  const ServiceChanges profileChanged{true, {}};
  const ServiceChanges failed{true, {"the tunnel failed: the VPN service failed to start"}};
  const struct {
    const char* name;
    // One step is taken in with each answer, in order. In the second case profileChanged leads to
    // a second question and the failure to a third, which takes in nothing more and ends the loop:
    // 3 calls for 2 steps. A step that changes nothing ends it at once.
    std::vector<TakenIn> steps;
    // The state is asked until what is taken in after it changes nothing.
    std::size_t statusCalls;
  } cases[] = {
      {"by the answer", {{VpnConnectionStatus::disconnected, failed}}, 2},
      {"by the answer asked again after a change",
       {{VpnConnectionStatus::connecting, profileChanged}, {VpnConnectionStatus::disconnected, failed}}, 3},
      {"after an answer that took in nothing new", {{VpnConnectionStatus::connecting, nothing}}, 1},
  };
  for (const auto& c : cases) {
    const test::TemporaryHome home;
    const test::StandardErrorCapture standardError;
    Road road;
    road.start(home, "{}");
    road.service.setStatus(road.lastIdentifier(), VpnConnectionStatus::connecting);
    road.service.takeInWhileAnswering(road.lastIdentifier(), c.steps);
    // Marks where the operations of the arrangement end, so that only the status calls of the
    // answer below are counted.
    const std::size_t before = road.service.operations().size();
    // The last step decides the text: with an end the state is disconnected and the end's line
    // follows, otherwise the tunnel is still connecting.
    const bool ends = c.steps.back().changes.ended.size() == 1;
    const std::string expected =
        ends ? "disconnected\nthe tunnel failed: the VPN service failed to start\n" : "connecting\n";
    EXPECT_EQ(road.answer(), expected) << c.name;
    const std::vector<std::string> operations = road.service.operations();
    EXPECT_EQ(std::count(operations.begin() + static_cast<std::ptrdiff_t>(before), operations.end(), "status"),
              static_cast<std::ptrdiff_t>(c.statusCalls))
        << c.name;
    EXPECT_EQ(road.board.latest().answer, expected) << c.name << ": as posted";
    // The steps are used up by now, so the end's line comes from the outcomes, and standard error
    // must still hold it only once.
    EXPECT_EQ(road.answer(), expected) << c.name << ": told again";
    EXPECT_EQ(standardError.text(), ends ? "Quilmare Launcher: the tunnel failed: the VPN service failed to start\n" : "")
        << c.name;
  }
}

// First a status that cannot be reached in time behind a held start, then one that follows a stop.
TEST(TunnelStatus, AnswersAfterTheRequestsTakenBeforeItOrUnknownAtItsDeadline) {
  const test::TemporaryHome home;
  const test::StandardErrorCapture standardError;
  Road road;
  home.writeSettings("{}");
  {
    const auto held = road.hold();
    ASSERT_TRUE(takeStart(road.worker, road.outcomes));
    // The time left is rounded up to whole seconds for the message, so 100 ms are told as 1 s.
    EXPECT_EQ(takeStatus(road.worker, road.outcomes, road.board, std::chrono::steady_clock::now() + 100ms).answer,
              "unknown\nstatus error: the VPN configuration service did not answer within 1 s\n");
  }
  road.settle();
  EXPECT_EQ(road.service.operations(), (std::vector<std::string>{"loadAll", "save", "load", "start"}))
      << "the status given up was withdrawn, not carried out";
  road.service.setStatus(road.lastIdentifier(), VpnConnectionStatus::connected);
  ASSERT_TRUE(takeStop(road.worker));
  road.service.setStatus(road.lastIdentifier(), VpnConnectionStatus::disconnecting);
  EXPECT_EQ(road.answer(), "disconnecting\n");
  const std::vector<std::string> operations = road.service.operations();
  // Both requests list the configurations for themselves: the first pair is the stop's, the second
  // the status's, which shows that the status waited its turn.
  EXPECT_EQ(std::vector<std::string>(operations.end() - 4, operations.end()),
            (std::vector<std::string>{"loadAll", "stop", "loadAll", "status"}));
}

}  // namespace
}  // namespace quilmare
