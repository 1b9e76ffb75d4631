// SPDX-License-Identifier: Apache-2.0
// The secret agent that a save sets going, seen from the NetworkManager
// stand-in: what the save sends the system's store, what the agent
// answers NetworkManager, and a registration that fails.
#include <gtest/gtest.h>
#include <pwd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "network_manager/mock_network_manager.h"
#include "platform/network_manager/module/network_manager_service.h"

namespace quilmare {
namespace {

using test::MockNetworkManager;
using test::PrivateBus;
using Strings = std::map<std::string, std::string>;

constexpr const char* kProfileUuid = "77777777-7777-4777-8777-777777777777";

std::string userName() { return getpwuid(geteuid())->pw_name; }

// The user's profile of the provider, its uuid and publicKey left to agents.
std::string agentOwnedProfile() {
  return std::string(R"({"connections": [{"connection": {"id": "Quilmare", "uuid": ")") + kProfileUuid +
         R"(", "type": "vpn", "permissions": ["user:)" + userName() +
         R"(:"]}, "vpn": {"service-type": "com.example.Tunnel", "data": {"uuid-flags": "1", "publicKey-flags": "2",
         "shortId-flags": "0", "mtu": "1400"}}}]})";
}

TunnelProviderManager quilmareManager() {
  TunnelProviderManager manager;
  manager.identifier = kProfileUuid;
  manager.localizedDescription = "Quilmare";
  manager.protocolConfiguration = TunnelProviderProtocol{"com.example.Tunnel",
                                                         {{"address", std::string("vpn.example")},
                                                          {"port", std::int64_t{443}},
                                                          {"uuid", std::string("c0ffee00-secret")},
                                                          {"publicKey", std::string("public-key-secret")},
                                                          {"shortId", std::string("ab12")}},
                                                         "vpn.example"};
  return manager;
}

// The test's own connection to the stand-in, in sd-bus.
class Caller {
 public:
  Caller() {
    sd_bus* bus = nullptr;
    EXPECT_GE(sd_bus_open_system(&bus), 0);
    bus_ = bus;
  }
  ~Caller() { sd_bus_flush_close_unref(bus_); }

  // Has the stand-in ask the agent, as NetworkManager, for `setting` of a
  // connection of `uuid` whose vpn.data holds the flags of agentOwnedProfile.
  void ask(const std::string& uuid, const char* setting) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                     "org.freedesktop.NetworkManager", "AskAgent", &error, nullptr, "a{sa{sv}}s", 2,
                                     "connection", 1, "uuid", "s", uuid.c_str(), "vpn", 1, "data", "a{ss}", 3,
                                     "uuid-flags", "1", "publicKey-flags", "2", "shortId-flags", "0", setting);
    EXPECT_GE(r, 0) << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }

  // What the agents answered so far, as the stand-in tells it in JSON.
  std::string answers() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string told;
    if (sd_bus_call_method(bus_, "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                           "org.freedesktop.NetworkManager", "AgentAnswers", &error, &reply, "") >= 0) {
      const char* text = nullptr;
      if (sd_bus_message_read(reply, "s", &text) >= 0) told = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return told;
  }

 private:
  sd_bus* bus_ = nullptr;
};

class NetworkManagerSecretAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1); }
  void start(const std::string& parameters) {
    mock = std::make_unique<MockNetworkManager>(bus, parameters);
    service = makeNetworkManagerService("com.example.Tunnel");
  }
  void TearDown() override {
    service.reset();
    mock.reset();
  }

  // The stand-in's answers once it has `count` of them, the service taking
  // its events meanwhile as the worker does; what it has after 5 seconds.
  std::string answersOnce(Caller& caller, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string told;
    while (std::chrono::steady_clock::now() < end) {
      (void)service->takeEvents();
      told = caller.answers();
      if (static_cast<std::size_t>(std::count(told.begin(), told.end(), '[')) == count + 1) return told;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return told;
  }

  // The vpn.data and vpn.secrets that the last update of the profile sent.
  std::pair<Strings, Strings> storedVpn() {
    const auto profiles = mock->profiles();
    EXPECT_EQ(profiles.size(), 1u);
    const auto updates = mock->calls(profiles.at(0), "Update2");
    EXPECT_FALSE(updates.empty());
    const auto settings = updates.back().at(0).get<std::map<std::string, std::map<std::string, test::BusValue>>>();
    const auto& vpn = settings.at("vpn");
    const auto secrets = vpn.find("secrets");
    return {vpn.at("data").get<Strings>(), secrets == vpn.end() ? Strings() : secrets->second.get<Strings>()};
  }

  PrivateBus bus;
  std::unique_ptr<MockNetworkManager> mock;
  std::unique_ptr<VpnConfigurationService> service;
};

TEST_F(NetworkManagerSecretAgentTest, TheCredentialsLeftToAgentsAreAnsweredForTheOwnProfilesVpnSettingAlone) {
  start(agentOwnedProfile());
  TunnelProviderManager manager = quilmareManager();
  ASSERT_TRUE(service->saveToPreferences(manager));
  const auto [data, secrets] = storedVpn();
  EXPECT_EQ(data, (Strings{{"address", "vpn.example"}, {"port", "443"}, {"uuid-flags", "1"},
                           {"publicKey-flags", "2"}, {"shortId-flags", "0"}, {"mtu", "1400"}}));
  EXPECT_EQ(secrets, (Strings{{"shortId", "ab12"}}));

  Caller caller;
  caller.ask(kProfileUuid, "vpn");
  EXPECT_EQ(answersOnce(caller, 1), R"([["", {"publicKey": "public-key-secret", "uuid": "c0ffee00-secret"}]])");
  caller.ask("88888888-8888-4888-8888-888888888888", "vpn");
  caller.ask(kProfileUuid, "ipv4");
  const std::string told = answersOnce(caller, 3);
  EXPECT_EQ(told, R"([["", {"publicKey": "public-key-secret", "uuid": "c0ffee00-secret"}], )"
                  R"(["org.freedesktop.NetworkManager.SecretAgent.NoSecrets", {}], )"
                  R"(["org.freedesktop.NetworkManager.SecretAgent.NoSecrets", {}]])");

  // A later save answers with the settings of the day.
  std::get<std::string>(manager.protocolConfiguration->providerConfiguration["uuid"]) = "d00dfeed-secret";
  ASSERT_TRUE(service->saveToPreferences(manager));
  caller.ask(kProfileUuid, "vpn");
  EXPECT_NE(answersOnce(caller, 4).find(R"(["", {"publicKey": "public-key-secret", "uuid": "d00dfeed-secret"}]])"),
            std::string::npos);
}

// Without the agent, the user's own agents are asked, as without the
// launcher: the save itself succeeds, and keeps the credentials out all the same.
TEST_F(NetworkManagerSecretAgentTest, ARegistrationThatFailsLeavesTheSaveAsItIs) {
  std::string parameters = agentOwnedProfile();
  parameters.insert(1, R"("fail": {"RegisterWithCapabilities": )"
                       R"(["org.freedesktop.NetworkManager.AgentManager.PermissionDenied", "no"]}, )");
  start(parameters);
  TunnelProviderManager manager = quilmareManager();
  const Status saved = service->saveToPreferences(manager);
  ASSERT_TRUE(saved) << saved.error().description();
  EXPECT_EQ(storedVpn().second, (Strings{{"shortId", "ab12"}}));
}

}  // namespace
}  // namespace quilmare
