#include "tunnel/tunnel_start.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_vpn_service.h"
#include "standard_error_capture.h"
#include "temporary_home.h"

namespace quilmare {
namespace {

using namespace std::string_literals;

class StartTunnel : public ::testing::Test {
 protected:
  test::TemporaryHome home;
  test::StandardErrorCapture standardError;
  FakeVpnService service;
};

TEST_F(StartTunnel, BuildsAProviderConfigurationDescribedQuilmareFromTheSettings) {
  const struct {
    std::string settings;
    std::string address;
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
    FakeVpnService fresh;
    home.writeSettings(c.settings);
    startTunnel(fresh);
    const std::vector<FakeVpnService::Call> calls = fresh.calls();
    ASSERT_EQ(calls.size(), 1u);
    const TunnelProviderManager& saved = calls[0].manager;
    EXPECT_EQ(saved.identifier, "") << "a new configuration, not one looked up";
    EXPECT_EQ(saved.localizedDescription, "Quilmare");
    ASSERT_TRUE(saved.protocolConfiguration);
    EXPECT_EQ(saved.protocolConfiguration->providerBundleIdentifier, QUILMARE_TUNNEL_BUNDLE_ID);
    EXPECT_EQ(saved.protocolConfiguration->serverAddress, c.address);
    EXPECT_EQ(saved.protocolConfiguration->providerConfiguration, c.providerConfiguration);
  }
}

TEST_F(StartTunnel, SavesThenLoadsThenStartsTheSameConfigurationSilently) {
  home.writeSettings(R"({"address": "a"})");
  startTunnel(service);
  EXPECT_EQ(service.operations(), std::vector<std::string>{"save"}) << "returned before the save completed";
  EXPECT_TRUE(service.stored().empty());

  service.drain();
  const std::vector<FakeVpnService::Call> calls = service.calls();
  ASSERT_EQ(service.operations(), (std::vector<std::string>{"save", "load", "start"}));
  EXPECT_EQ(calls[1].object, calls[0].object);
  EXPECT_EQ(calls[2].object, calls[0].object);
  EXPECT_EQ(calls[2].manager.identifier, "fake-1");
  ASSERT_EQ(service.stored().size(), 1u);
  EXPECT_EQ(standardError.text(), "");
}

TEST_F(StartTunnel, ReportsEachFailureInOneLineAndGoesNoFurther) {
  const struct {
    std::function<void(FakeVpnService&)> fail;
    std::vector<std::string> operations;
    std::size_t stored;
    std::string line;
  } cases[] = {
      {[](FakeVpnService& s) { s.failSave("save(x): No space left on device"); },
       {"save"},
       0,
       "Quilmare Launcher: saveToPreferences error: save(x): No space left on device\n"},
      {[](FakeVpnService& s) { s.failLoad("entry gone"); },
       {"save", "load"},
       1,
       "Quilmare Launcher: loadFromPreferences error: entry gone\n"},
      {[](FakeVpnService& s) { s.failStart("no provider at /p/x"); },
       {"save", "load", "start"},
       1,
       "Quilmare Launcher: startVPNTunnel error: no provider at /p/x\n"},
  };
  home.writeSettings("{}");
  for (const auto& c : cases) {
    const test::StandardErrorCapture captured;
    FakeVpnService failing;
    c.fail(failing);
    startTunnel(failing);
    failing.drain();
    EXPECT_EQ(failing.operations(), c.operations) << c.line;
    EXPECT_EQ(failing.stored().size(), c.stored) << c.line;
    EXPECT_EQ(captured.text(), c.line);
  }
}

TEST_F(StartTunnel, DoesNothingWithoutSettings) {
  startTunnel(service);
  home.writeSettings("[{}]");
  startTunnel(service);
  service.drain();
  EXPECT_TRUE(service.calls().empty());
  EXPECT_EQ(standardError.text(), "");
}

TEST_F(StartTunnel, EachStartSavesANewConfigurationFromTheSettingsOfTheMoment) {
  home.writeSettings(R"({"address": "first"})");
  startTunnel(service);
  home.writeSettings(R"({"address": "second"})");
  startTunnel(service);
  service.drain();

  const std::vector<TunnelProviderManager> stored = service.stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].protocolConfiguration->serverAddress, "first");
  EXPECT_EQ(stored[1].protocolConfiguration->serverAddress, "second");
  std::vector<std::string> started;
  for (const FakeVpnService::Call& call : service.calls()) {
    if (call.operation == "start") started.push_back(call.manager.identifier);
  }
  EXPECT_EQ(started, (std::vector<std::string>{"fake-1", "fake-2"}));
  EXPECT_EQ(standardError.text(), "");
}

}  // namespace
}  // namespace quilmare
