// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_start.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_tunnel_worker.h"
#include "standard_error_capture.h"
#include "temporary_home.h"

namespace quilmare {
namespace {

using namespace std::string_literals;
using test::FakeTunnelWorker;

// Checks what a start does with the settings, from the file in a temporary home to the calls a
// fake VPN configuration service records and the lines on standard error. A test writes the
// settings, hands a start to the worker through takeStart and waits in settle; only then does it
// compare the recorded operations and the stored configurations, since the work is done apart from
// the test. A start that succeeds is seen as loadAll, save, load and start, in that order, and the
// tests vary what is stored, what fails and how many starts wait together.
class StartTunnel : public ::testing::Test {
 protected:
  // A start with the settings as they are, carried out to its end.
  static void start(FakeTunnelWorker& road) {
    // A fatal assertion needs a function that returns void, and leaves this helper alone: after a
    // failure here the calling test still goes on.
    ASSERT_TRUE(takeStart(road.worker, road.outcomes));
    road.settle();
  }

  // As a member of the fixture it outlives the workers, which are locals of the tests, so the home
  // is in place for as long as a worker may run.
  test::TemporaryHome home;
  // Covers the whole test. Tests that check the output of each case open a second capture inside
  // their loop.
  test::StandardErrorCapture standardError;
};

// The empty object shows the defaults: port 443, security "reality", allowInsecure false and empty
// text for the rest. The full one shows that values are taken as written, spaces around the
// address included, and that a key outside the nine, such as "extra", is dropped.
TEST_F(StartTunnel, BuildsAProviderConfigurationDescribedQuilmareFromTheSettings) {
  const struct {
    std::string settings;
    std::string address;
    // Compared as a whole, so a key too many, a key missing or a value of another type fails.
    // Hence the `s` suffix and the explicit std::int64_t in the cases.
    ProviderConfiguration providerConfiguration;
  } cases[] = {
      {"{}", "",
       {{"address", ""s}, {"port", std::int64_t{443}}, {"uuid", ""s}, {"publicKey", ""s}, {"shortId", ""s},
        {"sni", ""s}, {"flow", ""s}, {"security", "reality"s}, {"allowInsecure", false}}},
      {R"({"address": " vpn.example.net ", "port": 8443, "uuid": "u", "publicKey": "pk", "shortId": "s",
           "sni": "n", "flow": "f", "security": "tls", "allowInsecure": true, "extra": "x"})",
       " vpn.example.net ",
       {{"address", " vpn.example.net "s}, {"port", std::int64_t{8443}}, {"uuid", "u"s}, {"publicKey", "pk"s},
        {"shortId", "s"s}, {"sni", "n"s}, {"flow", "f"s}, {"security", "tls"s}, {"allowInsecure", true}}},
  };
  for (const auto& c : cases) {
    // A new service for each case, so that no configuration saved by the case before is found and
    // reused.
    FakeTunnelWorker road;
    home.writeSettings(c.settings);
    start(road);
    const std::vector<FakeVpnService::Call> calls = road.service.calls();
    // Fatal, because calls[1] below is read as the save and must exist.
    ASSERT_EQ(road.service.operations(), (std::vector<std::string>{"loadAll", "save", "load", "start"}));
    const TunnelProviderManager& saved = calls[1].manager;
    // The record keeps the manager as it was handed to the save, before the service gave it an
    // identifier.
    EXPECT_EQ(saved.identifier, "") << "a new configuration, not one looked up";
    EXPECT_EQ(saved.localizedDescription, "Quilmare");
    ASSERT_TRUE(saved.protocolConfiguration);
    EXPECT_EQ(saved.protocolConfiguration->providerBundleIdentifier, QUILMARE_TUNNEL_BUNDLE_ID);
    EXPECT_EQ(saved.protocolConfiguration->serverAddress, c.address);
    EXPECT_EQ(saved.protocolConfiguration->providerConfiguration, c.providerConfiguration);
  }
}

// Follows one start through its calls, first while the worker is held and then once it has run.
TEST_F(StartTunnel, SavesThenLoadsThenStartsTheSameConfigurationSilentlyAfterItIsTaken) {
  FakeTunnelWorker road;
  home.writeSettings(R"({"address": "a"})");
  {
    // Nothing is carried out while this lives, so the empty record below cannot depend on how fast
    // the worker is. The block ends it before settle, which needs the worker running.
    const auto held = road.hold();
    ASSERT_TRUE(takeStart(road.worker, road.outcomes));
    EXPECT_TRUE(road.service.calls().empty()) << "returned once taken, before the service was asked";
  }
  road.settle();
  const std::vector<FakeVpnService::Call> calls = road.service.calls();
  ASSERT_EQ(road.service.operations(), (std::vector<std::string>{"loadAll", "save", "load", "start"}));
  // Load and start are given the very object that was saved, which is how the identifier from the
  // save, "fake-1", reaches the start.
  EXPECT_EQ(calls[2].object, calls[1].object);
  EXPECT_EQ(calls[3].object, calls[1].object);
  EXPECT_EQ(calls[3].manager.identifier, "fake-1");
  ASSERT_EQ(road.service.stored().size(), 1u);
  EXPECT_EQ(standardError.text(), "");
}

// Each step after the listing fails in turn. The operations end with the one that failed, and the
// one line names the service's method, so "save" is told as saveToPreferences.
TEST_F(StartTunnel, ReportsEachFailureInOneLineAndGoesNoFurther) {
  const struct {
    std::string operation;
    std::string error;
    std::vector<std::string> operations;
    // A failed save stores nothing, but a failed load or start does not take the saved
    // configuration back, so 1 remains.
    std::size_t stored;
    std::string line;
  } cases[] = {
      {"save", "save(x): No space left on device", {"loadAll", "save"}, 0,
       "Quilmare Launcher: saveToPreferences error: save(x): No space left on device\n"},
      {"load", "entry gone", {"loadAll", "save", "load"}, 1,
       "Quilmare Launcher: loadFromPreferences error: entry gone\n"},
      {"start", "no provider at /p/x", {"loadAll", "save", "load", "start"}, 1,
       "Quilmare Launcher: startVPNTunnel error: no provider at /p/x\n"},
  };
  home.writeSettings("{}");
  for (const auto& c : cases) {
    // Opened anew for each case, so that its text is this case's line alone.
    const test::StandardErrorCapture captured;
    FakeTunnelWorker road;
    road.service.fail(c.operation, c.error);
    start(road);
    EXPECT_EQ(road.service.operations(), c.operations) << c.line;
    EXPECT_EQ(road.service.stored().size(), c.stored) << c.line;
    EXPECT_EQ(captured.text(), c.line);
  }
}

// First there is no settings file, then one with valid JSON that is an array and not an object.
// Both starts are still taken without an error, as the helper asserts, yet neither reaches the
// service.
TEST_F(StartTunnel, DoesNothingWithoutSettings) {
  FakeTunnelWorker road;
  start(road);
  home.writeSettings("[{}]");
  start(road);
  EXPECT_TRUE(road.service.calls().empty());
  EXPECT_EQ(standardError.text(), "");
}

// A stored configuration: its description and its provider, none for no
// protocol configuration.
struct Stored {
  std::optional<std::string> description;
  std::optional<std::string> provider;
};

// Saves one configuration for each entry, in order: "fake-1", "fake-2", ...
void store(FakeVpnService& service, const std::vector<Stored>& entries) {
  for (const Stored& entry : entries) {
    // A fresh manager has no identifier, so each save adds an entry and does not replace the one
    // before.
    TunnelProviderManager manager;
    manager.localizedDescription = entry.description;
    if (entry.provider) {
      // The old address and the "old" key mark what was there before the start: they tell an entry
      // left alone from one rewritten, and a replaced provider configuration from a merged one.
      manager.protocolConfiguration = TunnelProviderProtocol{*entry.provider, {{"old", "value"s}}, "old.example.net"};
    }
    // These saves are recorded among the service's calls too, so a test must skip them to find
    // those of the start.
    ASSERT_TRUE(service.saveToPreferences(manager));
  }
}

// An entry is reused only when both the description, to the letter, and the provider match, and
// then the first such entry. With "Other", "Quilmare" and "Quilmare", all of this provider, that
// is "fake-2"; "quilmare" or "Quilmare " with a space at its end leads to a new one.
TEST_F(StartTunnel, GivesTheFirstConfigurationOfThisProviderDescribedQuilmareTheNewSettings) {
  const std::string own = QUILMARE_TUNNEL_BUNDLE_ID;
  const struct {
    std::vector<Stored> stored;
    std::string reused;  // empty for a new configuration
  } cases[] = {
      {{}, ""},
      {{{"Quilmare", "com.example.other"}, {"quilmare", own}, {"Quilmare ", own}, {std::nullopt, own}}, ""},
      {{{"Quilmare", std::nullopt}}, ""},
      {{{"Other", own}, {"Quilmare", own}, {"Quilmare", own}}, "fake-2"},
      {{{"Quilmare", "com.example.other"}, {"Quilmare", own}}, "fake-2"},
  };
  home.writeSettings(R"({"address": "new.example.net"})");
  for (const auto& c : cases) {
    const test::StandardErrorCapture captured;
    FakeTunnelWorker road;
    store(road.service, c.stored);
    // Kept from before the start, to show afterwards that the other entries were left as they
    // were.
    const std::vector<TunnelProviderManager> before = road.service.stored();
    start(road);

    const std::vector<FakeVpnService::Call> calls = road.service.calls();
    // The subtraction below would leave the vector if there were fewer than four calls.
    ASSERT_GE(calls.size(), 4u);
    // The saves made by store come first: with three entries there are seven calls, and the
    // start's are the last four.
    const std::vector<FakeVpnService::Call> last(calls.end() - 4, calls.end());
    EXPECT_EQ(last[0].operation, "loadAll");
    EXPECT_EQ(last[1].operation, "save");
    EXPECT_EQ(last[1].manager.identifier, c.reused);
    EXPECT_EQ(last[3].operation, "start");
    const std::vector<TunnelProviderManager> after = road.service.stored();
    ASSERT_EQ(after.size(), before.size() + (c.reused.empty() ? 1 : 0));
    for (std::size_t i = 0; i < after.size(); ++i) {
      const TunnelProviderManager& entry = after[i];
      // A new configuration stands at the end, at index before.size(); a reused one is known by
      // its identifier. In the fourth case only "fake-2" may change, and "fake-3", which matches
      // as well, must keep its old address.
      const bool changed = c.reused.empty() ? i == before.size() : entry.identifier == c.reused;
      if (!changed) {
        // before[i] exists here: the one index past its end is that of a new configuration, which
        // counts as changed.
        EXPECT_EQ(entry.protocolConfiguration.has_value(), before[i].protocolConfiguration.has_value());
        if (entry.protocolConfiguration) {
          EXPECT_EQ(entry.protocolConfiguration->serverAddress, "old.example.net");
        }
        continue;
      }
      EXPECT_EQ(entry.localizedDescription, "Quilmare");
      ASSERT_TRUE(entry.protocolConfiguration);
      EXPECT_EQ(entry.protocolConfiguration->providerBundleIdentifier, own);
      EXPECT_EQ(entry.protocolConfiguration->serverAddress, "new.example.net");
      EXPECT_EQ(entry.protocolConfiguration->providerConfiguration.count("old"), 0u);
      // The tunnel started is that of the entry just written, also when its identifier was given
      // only by the save.
      EXPECT_EQ(last[3].manager.identifier, entry.identifier);
    }
    EXPECT_EQ(captured.text(), "");
  }
}

// A list that lacks entries may lack the start's own configuration, and adding one could then make
// a second. So the start ends after loadAll and tells why, unless the list already holds the
// configuration; then it goes on and the error is not told.
TEST_F(StartTunnel, AListThatIsNotCompleteIsUsedOnlyWhenItHoldsTheConfigurationOfItsOwn) {
  const std::string own = QUILMARE_TUNNEL_BUNDLE_ID;
  const struct {
    std::optional<std::string> error;  // the listing's, none for a listing that succeeds
    // Whether the fake hands out its list along with the error, or the error alone.
    bool withList;
    std::vector<Stored> stored;
    std::vector<std::string> operations;  // those of the start
    std::string saved;                    // the identifier the save was given, "" for a new one
    std::string line;
  } cases[] = {
      {"preferences unreadable", false, {{"Quilmare", own}}, {"loadAll"}, "",
       "Quilmare Launcher: loadAllFromPreferences error: preferences unreadable\n"},
      {"one profile unreadable", true, {{"Quilmare", "com.example.other"}, {"Other", own}}, {"loadAll"}, "",
       "Quilmare Launcher: loadAllFromPreferences error: one profile unreadable\n"},
      {"one profile unreadable", true, {{"Other", own}, {"Quilmare", own}}, {"loadAll", "save", "load", "start"},
       "fake-2", ""},
      {std::nullopt, true, {}, {"loadAll", "save", "load", "start"}, "", ""},
  };
  home.writeSettings(R"({"address": "a"})");
  for (const auto& c : cases) {
    const test::StandardErrorCapture captured;
    FakeTunnelWorker road;
    store(road.service, c.stored);
    if (c.error) road.service.fail("loadAll", *c.error, c.withList);
    start(road);
    const std::vector<FakeVpnService::Call> calls = road.service.calls();
    // Skips the saves made by store, one for each entry, which come before the start's own calls.
    const std::vector<FakeVpnService::Call> started(calls.begin() + c.stored.size(), calls.end());
    std::vector<std::string> operations;
    for (const FakeVpnService::Call& call : started) operations.push_back(call.operation);
    EXPECT_EQ(operations, c.operations) << c.line;
    // A start that gets past the listing goes on to save, so more than one operation means that
    // started[1] is there.
    const bool saved = operations.size() > 1;
    if (saved) {
      EXPECT_EQ(started[1].manager.identifier, c.saved) << c.line;
    }
    // Grows by one only for a save without an identifier: from 0 to 1 in the last case, while the
    // third stays at 2 because "fake-2" is reused.
    EXPECT_EQ(road.service.stored().size(), c.stored.size() + (saved && c.saved.empty() ? 1 : 0)) << c.line;
    EXPECT_EQ(captured.text(), c.line);
  }
}

// Each start is settled before the next is taken, so the second finds "fake-1" in the listing and
// writes the new address into it.
TEST_F(StartTunnel, EachLaterStartGivesTheSameConfigurationTheSettingsOfTheMoment) {
  FakeTunnelWorker road;
  home.writeSettings(R"({"address": "first"})");
  start(road);
  home.writeSettings(R"({"address": "second"})");
  start(road);

  const std::vector<TunnelProviderManager> stored = road.service.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].protocolConfiguration->serverAddress, "second");
  std::vector<std::string> started;
  for (const FakeVpnService::Call& call : road.service.calls()) {
    if (call.operation == "start") started.push_back(call.manager.identifier);
  }
  EXPECT_EQ(started, (std::vector<std::string>{"fake-1", "fake-1"}));
  EXPECT_EQ(standardError.text(), "");
}

TEST_F(StartTunnel, StartsInQuickSuccessionShareOneConfigurationAndTheLastSettingsWin) {
  FakeTunnelWorker road;
  {
    // Makes all three wait together. Without it the first could run before the third is taken, and
    // the operations would differ from run to run.
    const auto held = road.hold();
    for (const char* address : {"first", "second", "third"}) {
      home.writeSettings(R"({"address": ")" + std::string(address) + R"("})");
      ASSERT_TRUE(takeStart(road.worker, road.outcomes));
    }
  }
  road.settle();
  // The first two, still waiting when the third was taken, had nothing left to do.
  EXPECT_EQ(road.service.operations(), (std::vector<std::string>{"loadAll", "save", "load", "start"}));
  // Each start was taken right after its own settings were written, so "third" shows that the last
  // one taken was carried out.
  const std::vector<TunnelProviderManager> stored = road.service.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].protocolConfiguration->serverAddress, "third");
  EXPECT_EQ(standardError.text(), "");
}

TEST_F(StartTunnel, AFailedStartLeavesTheNextOneItsTurn) {
  FakeTunnelWorker road;
  home.writeSettings("{}");
  // The failure stays set for later saves too, so both starts below meet it.
  road.service.fail("save", "the store is full");
  start(road);
  start(road);
  // The second start begins again at the listing; nothing is left over from the first, whose save
  // stored nothing.
  EXPECT_EQ(road.service.operations(), (std::vector<std::string>{"loadAll", "save", "loadAll", "save"}));
  EXPECT_EQ(standardError.text(), "Quilmare Launcher: saveToPreferences error: the store is full\n"
                                  "Quilmare Launcher: saveToPreferences error: the store is full\n");
}

}  // namespace
}  // namespace quilmare
