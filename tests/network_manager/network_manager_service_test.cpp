// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_service.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "network_manager/mock_network_manager.h"

namespace quilmare {
namespace {

using test::MockNetworkManager;
using test::PrivateBus;

constexpr const char* kBundle = "com.example.Tunnel";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";

using TunnelProviderManagerPtr = std::shared_ptr<TunnelProviderManager>;

TunnelProviderManagerPtr quilmareManager() {
  auto manager = std::make_shared<TunnelProviderManager>();
  manager->localizedDescription = "Quilmare";
  manager->protocolConfiguration = TunnelProviderProtocol{
      kBundle,
      {{"address", std::string("vpn.example")},
       {"port", std::int64_t{443}},
       {"uuid", std::string("c0ffee00-0000-4000-8000-00000000abcd")},
       {"publicKey", std::string("public-key-value")},
       {"shortId", std::string()},
       {"sni", std::string("example.org")},
       {"allowInsecure", false}},
      "vpn.example"};
  return manager;
}

// The outcome of one request.
struct Outcome {
  std::optional<Error> error;
};

Outcome outcomeOf(const Status& status) {
  if (status) return {};
  return {status.error()};
}

Outcome save(VpnConfigurationService& service, const TunnelProviderManagerPtr& manager) {
  return outcomeOf(service.saveToPreferences(*manager));
}

Outcome load(VpnConfigurationService& service, const TunnelProviderManagerPtr& manager) {
  return outcomeOf(service.loadFromPreferences(*manager));
}

std::pair<std::optional<std::vector<TunnelProviderManagerPtr>>, std::optional<Error>> loadAll(
    VpnConfigurationService& service) {
  Result<VpnConfigurationList> listed = service.loadAllFromPreferences();
  if (!listed) return {std::nullopt, listed.error()};
  std::vector<TunnelProviderManagerPtr> managers;
  for (TunnelProviderManager& manager : listed->configurations) {
    managers.push_back(std::make_shared<TunnelProviderManager>(std::move(manager)));
  }
  return {std::move(managers), outcomeOf(listed->complete).error};
}

bool isLowerCaseUuid(const std::string& text) {
  return std::regex_match(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

std::string userName() { return getpwuid(geteuid())->pw_name; }

template <class T>
T get(const std::map<std::string, std::map<std::string, test::BusValue>>& settings, const char* setting,
      const char* key) {
  return settings.at(setting).at(key).get<T>();
}

using Strings = std::map<std::string, std::string>;

class NetworkManagerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1); }
  void start(const std::string& parameters = "{}") {
    mock = std::make_unique<MockNetworkManager>(bus, parameters);
    service = makeNetworkManagerService(kBundle);
  }
  void TearDown() override {
    service.reset();
    mock.reset();
  }

  PrivateBus bus;
  std::unique_ptr<MockNetworkManager> mock;
  std::unique_ptr<VpnConfigurationService> service;
};

TEST_F(NetworkManagerServiceTest, ANewConfigurationIsAddedAsTheUsersProfileAndASavedOneReplacedInPlace) {
  start();
  auto manager = quilmareManager();
  const Outcome added = save(*service, manager);
  ASSERT_FALSE(added.error) << added.error->description();
  EXPECT_TRUE(isLowerCaseUuid(manager->identifier)) << manager->identifier;

  const auto adds = mock->calls(kSettingsPath, "AddConnection2");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0][1].get<std::uint32_t>(), 0x21u);  // to disk, autoconnect blocked
  const auto sent = adds[0][0].get<std::map<std::string, std::map<std::string, test::BusValue>>>();
  EXPECT_EQ(get<std::string>(sent, "connection", "uuid"), manager->identifier);
  EXPECT_EQ(get<std::string>(sent, "connection", "id"), "Quilmare");
  EXPECT_EQ(get<std::string>(sent, "connection", "type"), "vpn");
  EXPECT_FALSE(get<bool>(sent, "connection", "autoconnect"));
  EXPECT_EQ(get<std::vector<std::string>>(sent, "connection", "permissions"),
            std::vector<std::string>{"user:" + userName() + ":"});
  EXPECT_EQ(get<std::string>(sent, "vpn", "service-type"), kBundle);
  const Strings secrets = get<Strings>(sent, "vpn", "secrets");
  EXPECT_EQ(secrets, (Strings{{"uuid", "c0ffee00-0000-4000-8000-00000000abcd"},
                              {"publicKey", "public-key-value"},
                              {"shortId", ""}}));
  const Strings data = get<Strings>(sent, "vpn", "data");
  for (const char* credential : {"uuid", "publicKey", "shortId"}) {
    EXPECT_FALSE(data.count(credential)) << credential;
    EXPECT_EQ(data.at(std::string(credential) + "-flags"), "0");
  }
  EXPECT_EQ(data.at("port"), "443");

  // Saved again with an entry less and one changed: the profile holds only
  // what was sent last.
  manager->protocolConfiguration->providerConfiguration.erase("sni");
  manager->protocolConfiguration->providerConfiguration["port"] = std::int64_t{8443};
  const std::string identifier = manager->identifier;
  const Outcome updated = save(*service, manager);
  ASSERT_FALSE(updated.error) << updated.error->description();
  EXPECT_EQ(manager->identifier, identifier);
  const auto profiles = mock->profiles();
  ASSERT_EQ(profiles.size(), 1u);
  const auto updates = mock->calls(profiles[0], "Update2");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0][1].get<std::uint32_t>(), 0x1u);
  const Strings stored = get<Strings>(mock->settings(profiles[0]), "vpn", "data");
  EXPECT_FALSE(stored.count("sni"));
  EXPECT_EQ(stored.at("port"), "8443");

  // Loaded into a configuration that knows only its identifier: all of it
  // comes back, credentials and kinds included.
  auto loaded = std::make_shared<TunnelProviderManager>();
  loaded->identifier = identifier;
  const Outcome read = load(*service, loaded);
  ASSERT_FALSE(read.error) << read.error->description();
  EXPECT_EQ(loaded->localizedDescription, "Quilmare");
  ASSERT_TRUE(loaded->protocolConfiguration);
  EXPECT_EQ(loaded->protocolConfiguration->providerConfiguration, manager->protocolConfiguration->providerConfiguration);
  EXPECT_EQ(loaded->protocolConfiguration->serverAddress, "vpn.example");
  EXPECT_EQ(loaded->protocolConfiguration->providerBundleIdentifier, kBundle);
}

TEST_F(NetworkManagerServiceTest, LoadAllListsThisProvidersVpnProfilesOfTheUsersOwnInNetworkManagersOrder) {
  // Profiles there before: a wired one, a VPN of another provider, one of
  // ours made by another tool (its port read by the setting's kind), and this provider's profiles
  // of another user, of everyone, and shared with another user.
  const std::string own = "\"user:" + userName() + ":\"";
  const auto vpn = [](const char* id, const char* uuid, const std::string& permissions) {
    return std::string(R"({"connection": {"id": ")") + id + R"(", "uuid": ")" + uuid +
           R"(", "type": "vpn", "permissions": [)" + permissions +
           R"(]}, "vpn": {"service-type": "com.example.Tunnel", "data": {"port": "1"}, "secrets": {"uuid": "x"}}})";
  };
  start(R"({"connections": [
    {"connection": {"id": "Wired", "uuid": "11111111-1111-4111-8111-111111111111", "type": "802-3-ethernet"}},
    {"connection": {"id": "Other", "uuid": "22222222-2222-4222-8222-222222222222", "type": "vpn",
                    "permissions": [)" + own + R"(]},
     "vpn": {"service-type": "org.example.other", "data": {"a": "b"}}},)" +
        vpn("Hand-made", "33333333-3333-4333-8333-333333333333", own) + "," +
        vpn("Quilmare", "44444444-4444-4444-8444-444444444444", R"("user:quilmare-nobody:")") + "," +
        vpn("Quilmare", "55555555-5555-4555-8555-555555555555", "") + "," +
        vpn("Quilmare", "66666666-6666-4666-8666-666666666666", own + R"(, "user:quilmare-nobody:")") + "]}");
  auto manager = quilmareManager();
  ASSERT_FALSE(save(*service, manager).error);

  const auto [managers, error] = loadAll(*service);
  EXPECT_FALSE(error);
  ASSERT_TRUE(managers);
  ASSERT_EQ(managers->size(), 2u);
  EXPECT_EQ((*managers)[0]->identifier, "33333333-3333-4333-8333-333333333333");
  EXPECT_EQ((*managers)[0]->protocolConfiguration->providerConfiguration,
            (ProviderConfiguration{{"port", std::int64_t{1}}}));
  EXPECT_EQ((*managers)[1]->identifier, manager->identifier);
  EXPECT_EQ((*managers)[1]->localizedDescription, "Quilmare");
}

// A profile NetworkManager will not show the user (another user's private
// one) is not the user's own: it is passed over, by the error's name, and the
// listing holds the user's own. A profile that cannot be read for another
// reason is still the listing's error, whatever its message says.
TEST_F(NetworkManagerServiceTest, AProfileTheUserMayNotReadIsPassedOverAndAnotherFailureIsTheListingsError) {
  const std::string own = "\"user:" + userName() + ":\"";
  const auto vpn = [&](const char* uuid) {
    return std::string(R"({"connection": {"id": "Quilmare", "uuid": ")") + uuid +
           R"(", "type": "vpn", "permissions": [)" + own +
           R"(]}, "vpn": {"service-type": "com.example.Tunnel", "data": {"port": "1"}}})";
  };
  const std::string profiles = R"("connections": [)" + vpn("11111111-1111-4111-8111-111111111111") + "," +
                               vpn("22222222-2222-4222-8222-222222222222") + "]";
  struct Case {
    const char* name;
    const char* message;
    bool listingFails;
  };
  const Case cases[] = {
      {"org.freedesktop.NetworkManager.Settings.PermissionDenied",
       "uid 1001 has no permission to perform this operation", false},
      {"org.freedesktop.NetworkManager.Settings.Failed", "uid 1001 has no permission to perform this operation", true},
      {"org.freedesktop.DBus.Error.AccessDenied", "Settings.PermissionDenied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start("{" + profiles + R"(, "refuse": {"11111111-1111-4111-8111-111111111111": [")" + c.name + R"(", ")" +
          c.message + R"("]}})");
    const auto [managers, error] = loadAll(*service);
    ASSERT_TRUE(managers);
    ASSERT_EQ(managers->size(), 1u);
    EXPECT_EQ((*managers)[0]->identifier, "22222222-2222-4222-8222-222222222222");
    EXPECT_EQ(error.has_value(), c.listingFails);
    if (error) {
      EXPECT_EQ(error->description(), std::string("GetSettings: ") + c.name + ": " + c.message);
    }
    service.reset();
    mock.reset();
  }
}

// A listing reads its few keys past settings of any shape, in any order,
// taking only values of their type (another reads as missing), and an
// update of a listed profile sends every other setting back as it was.
TEST_F(NetworkManagerServiceTest, AListingReadsItsKeysPastSettingsOfAnyShapeAndAnUpdateKeepsThem) {
  const std::string own = "\"user:" + userName() + ":\"";
  start(R"({"connections": [
    {"ipv4": {"method": "auto", "dns": [1, 2], "routes": [[1, 2, 3], [4]], "never-default": true,
              "address-data": [{"address": "10.0.0.1"}], "dns-options": {"a": 1}, "route-metric": 100},
     "connection": {"id": 7, "uuid": "77777777-7777-4777-8777-777777777777", "type": "vpn",
                    "autoconnect": "no", "permissions": [)" + own + R"(], "timestamp": 12},
     "proxy": {},
     "vpn": {"service-type": "com.example.Tunnel", "data": {"port": "1"}, "persistent": false}},
    {"connection": {"id": "Typeless", "uuid": "88888888-8888-4888-8888-888888888888", "type": 7,
                    "permissions": [)" + own + R"(]},
     "vpn": {"service-type": "com.example.Tunnel", "data": {"port": "2"}}}]})");
  const auto [managers, error] = loadAll(*service);
  EXPECT_FALSE(error);
  ASSERT_TRUE(managers);
  ASSERT_EQ(managers->size(), 1u);
  const TunnelProviderManagerPtr listed = (*managers)[0];
  EXPECT_EQ(listed->identifier, "77777777-7777-4777-8777-777777777777");
  EXPECT_EQ(listed->localizedDescription, "");
  ASSERT_TRUE(listed->protocolConfiguration);
  EXPECT_EQ(listed->protocolConfiguration->providerConfiguration, (ProviderConfiguration{{"port", std::int64_t{1}}}));

  listed->localizedDescription = "Quilmare";
  ASSERT_FALSE(save(*service, listed).error);
  const auto profiles = mock->profiles();
  ASSERT_EQ(profiles.size(), 2u);
  const auto stored = mock->settings(profiles[0]);
  EXPECT_EQ(get<std::string>(stored, "connection", "id"), "Quilmare");
  EXPECT_EQ(get<std::int32_t>(stored, "ipv4", "route-metric"), 100);
  EXPECT_EQ(get<std::vector<std::vector<std::int32_t>>>(stored, "ipv4", "routes"),
            (std::vector<std::vector<std::int32_t>>{{1, 2, 3}, {4}}));
  EXPECT_EQ((get<std::map<std::string, std::int32_t>>(stored, "ipv4", "dns-options")),
            (std::map<std::string, std::int32_t>{{"a", 1}}));
  EXPECT_TRUE(stored.count("proxy"));
  EXPECT_FALSE(get<bool>(stored, "vpn", "persistent"));
}

// A profile that another client keeps rewriting while the listing reads it is
// read again after each announcement, four times at most; then the listing
// gives it up, saying so, and lists the rest. The next listing reads it
// afresh.
TEST_F(NetworkManagerServiceTest, AProfileThatKeepsChangingWhileReadIsGivenUpOnForThatListing) {
  struct Case {
    const char* name;
    int changes;  // -1: every time it is read
    // Of each of two listings: whether the profile is in it, and its reads so far.
    bool listed[2];
    std::size_t reads[2];
  };
  const Case cases[] = {
      {"settles on the fourth read", 3, {true, true}, {4, 4}},
      {"changes on every one of four reads", 4, {false, true}, {4, 5}},
      {"never settles", -1, {false, false}, {4, 8}},
  };
  const std::string own = "\"user:" + userName() + ":\"";
  const auto profile = [&](const char* uuid) {
    return std::string(R"({"connection": {"id": "Quilmare", "uuid": ")") + uuid +
           R"(", "type": "vpn", "permissions": [)" + own +
           R"(]}, "vpn": {"service-type": "com.example.Tunnel", "data": {"port": "1"}}})";
  };
  const std::string restless = "77777777-7777-4777-8777-777777777777";
  const std::string steady = "88888888-8888-4888-8888-888888888888";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(R"({"restless": {")" + restless + R"(": )" + std::to_string(c.changes) + R"(}, "connections": [)" +
          profile(restless.c_str()) + "," + profile(steady.c_str()) + "]}");
    const std::string path = mock->profiles().at(0);
    for (int listing = 0; listing < 2; ++listing) {
      SCOPED_TRACE(listing == 0 ? "first listing" : "second listing");
      const auto [managers, error] = loadAll(*service);
      ASSERT_TRUE(managers);
      std::vector<std::string> identifiers;
      for (const auto& manager : *managers) identifiers.push_back(manager->identifier);
      if (c.listed[listing]) {
        EXPECT_FALSE(error) << error->description();
        EXPECT_EQ(identifiers, (std::vector<std::string>{restless, steady}));
      } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), "GetSettings: " + path + " kept changing");
        EXPECT_EQ(identifiers, std::vector<std::string>{steady});
      }
      EXPECT_EQ(mock->calls(path, "GetSettings").size(), c.reads[listing]);
    }
    service.reset();
    mock.reset();
  }
}

// A start of an active profile replaces its activation (the daemon refuses a
// second one), and a stop ends that profile's alone.
// A start of an active profile replaces its activation (the daemon refuses a
// second one), and a stop ends that profile's alone.
TEST_F(NetworkManagerServiceTest, StartReplacesTheProfilesActivationAndStopEndsThatProfilesOnly) {
  start();
  auto first = quilmareManager();
  auto second = quilmareManager();
  ASSERT_FALSE(save(*service, first).error);
  ASSERT_FALSE(save(*service, second).error);
  ASSERT_TRUE(service->startVPNTunnel(*first));
  const auto replaced = mock->activeConnections();
  ASSERT_TRUE(service->startVPNTunnel(*first));
  ASSERT_EQ(mock->activeConnections().size(), 1u);
  EXPECT_NE(mock->activeConnections(), replaced);
  ASSERT_TRUE(service->startVPNTunnel(*second));
  ASSERT_EQ(mock->activeConnections().size(), 2u);

  service->stopVPNTunnel(*first);
  const auto left = mock->activeConnections();
  ASSERT_EQ(left.size(), 1u);
  const auto profiles = mock->profiles();
  EXPECT_EQ(mock->connectionOfActive(left[0]), profiles[1]);
  const auto activations = mock->calls("/org/freedesktop/NetworkManager", "ActivateConnection");
  ASSERT_EQ(activations.size(), 3u);
  EXPECT_EQ(activations[0][1].get<test::ObjectPath>(), test::ObjectPath{"/"});
  EXPECT_EQ(activations[0][2].get<test::ObjectPath>(), test::ObjectPath{"/"});
}

// An active connection that has gone between the listing and the look at it
// (as one does when a stop has just ended it) is not active, whosever it
// was: the status is told, not lost.
TEST_F(NetworkManagerServiceTest, AnActiveConnectionGoneSinceTheListingIsNotActive) {
  start(R"({"gone": ["/org/freedesktop/NetworkManager/ActiveConnection/99"]})");
  auto manager = quilmareManager();
  ASSERT_FALSE(save(*service, manager).error);
  const auto before = service->status(*manager);
  ASSERT_TRUE(before) << before.error().description();
  EXPECT_EQ(*before, VpnConnectionStatus::disconnected);
  ASSERT_TRUE(service->startVPNTunnel(*manager));
  const auto started = service->status(*manager);
  ASSERT_TRUE(started) << started.error().description();
  EXPECT_EQ(*started, VpnConnectionStatus::connected);
}

// A NetworkManager that restarted numbers its active connections afresh: one
// at a path the launcher knew before is not the one it knew. Another
// profile's connection there is not the tunnel, and the tunnel started
// again there by another client is the tunnel, and is stopped.
TEST_F(NetworkManagerServiceTest, AfterNetworkManagerRestartedAnActiveConnectionAtAKnownPathIsTheNewOnes) {
  struct Case {
    const char* name;
    bool stoppedBefore;  // whether the tunnel ended before the restart
  };
  const Case cases[] = {{"the tunnel was up when it ended", false}, {"the tunnel had ended before", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    auto manager = quilmareManager();
    ASSERT_FALSE(save(*service, manager).error);
    ASSERT_TRUE(service->startVPNTunnel(*manager));
    ASSERT_EQ(service->status(*manager).value(), VpnConnectionStatus::connected);
    if (c.stoppedBefore) {
      service->stopVPNTunnel(*manager);
      ASSERT_EQ(service->status(*manager).value(), VpnConnectionStatus::disconnected);
    }
    const std::string known = mock->activeConnections().empty() ? "" : mock->activeConnections()[0];
    (void)service->takeEvents();

    // The same profile, and another one first, in the daemon that comes.
    mock.reset();
    const std::string tunnel = R"({"connection": {"id": "Quilmare", "uuid": ")" + manager->identifier +
                               R"(", "type": "vpn", "permissions": ["user:)" + userName() +
                               R"(:"]}, "vpn": {"service-type": "com.example.Tunnel", "data": {"port": "1"}}})";
    mock = std::make_unique<MockNetworkManager>(bus, R"({"connections": [
      {"connection": {"id": "Office", "uuid": "22222222-2222-4222-8222-222222222222", "type": "vpn"},
       "vpn": {"service-type": "org.example.other"}},)" + tunnel + "]}");
    ASSERT_EQ(service->status(*manager).value(), VpnConnectionStatus::disconnected);
    const auto profiles = mock->profiles();
    const std::string other = mock->activate(profiles.at(c.stoppedBefore ? 1 : 0));
    if (!c.stoppedBefore) {
      EXPECT_EQ(other, known);
      (void)service->takeEvents();
      EXPECT_EQ(service->status(*manager).value(), VpnConnectionStatus::disconnected);
      service->stopVPNTunnel(*manager);
      EXPECT_EQ(mock->activeConnections(), std::vector<std::string>{other});
    } else {
      (void)service->takeEvents();
      EXPECT_EQ(service->status(*manager).value(), VpnConnectionStatus::connected);
      service->stopVPNTunnel(*manager);
      EXPECT_TRUE(mock->activeConnections().empty());
    }
    service.reset();
    mock.reset();
  }
}

// Each request fails with NetworkManager's own words, and never with a credential.
TEST_F(NetworkManagerServiceTest, RefusalsAreTheRequestsErrorsWithNetworkManagersMessage) {
  struct Case {
    const char* failing;
    const char* request;  // "add", "update", "load" or "start"
  };
  const Case cases[] = {{"AddConnection2", "add"},   {"GetConnectionByUuid", "update"}, {"Update2", "update"},
                        {"GetConnectionByUuid", "load"}, {"GetSettings", "load"},
                        {"ActivateConnection", "start"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " in " + c.request);
    // The message quotes a credential, as a daemon's message might.
    start(std::string(R"({"fail": {")") + c.failing +
          R"(": ["org.freedesktop.NetworkManager.Failed", "refused public-key-value here"]}})");
    auto manager = quilmareManager();
    // A profile to update, load or start, saved before the daemon refuses.
    if (std::string(c.request) != "add") {
      ASSERT_FALSE(save(*service, manager).error);
    }
    std::optional<Error> error;
    if (std::string(c.request) == "add" || std::string(c.request) == "update") error = save(*service, manager).error;
    if (std::string(c.request) == "load") error = load(*service, manager).error;
    if (std::string(c.request) == "start") {
      const Status started = service->startVPNTunnel(*manager);
      if (!started) error = started.error();
    }
    ASSERT_TRUE(error);
    const std::string text = error->description();
    EXPECT_NE(text.find(std::string(c.failing) +
                        ": org.freedesktop.NetworkManager.Failed (NetworkManager's message withheld: it quotes a "
                        "credential)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("public-key-value"), std::string::npos) << text;
    service.reset();
    mock.reset();
  }
}

TEST_F(NetworkManagerServiceTest, AProfileThatIsGoneIsAnErrorForSaveLoadAndStart) {
  start();
  auto manager = quilmareManager();
  manager->identifier = "55555555-5555-4555-8555-555555555555";
  const Outcome saved = save(*service, manager);
  ASSERT_TRUE(saved.error);
  EXPECT_NE(saved.error->description().find("GetConnectionByUuid"), std::string::npos);
  EXPECT_TRUE(load(*service, manager).error);
  EXPECT_FALSE(service->startVPNTunnel(*manager));
  EXPECT_TRUE(mock->profiles().empty());
}

TEST_F(NetworkManagerServiceTest, ADaemonThatNeverAnswersGivesAnErrorAndTheServiceGoesOn) {
  start();
  mock->freeze();
  auto manager = quilmareManager();
  auto answer = std::async(std::launch::async, [&] { return save(*service, manager).error; });
  // Bounded by the call timeout; the wait here only keeps a fault from hanging the suite.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto error = answer.get();
  ASSERT_TRUE(error);
  EXPECT_NE(error->description().find("AddConnection2"), std::string::npos) << error->description();
  EXPECT_EQ(error->description().find("public-key-value"), std::string::npos);
  const Status started = service->startVPNTunnel(*manager);
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace quilmare
