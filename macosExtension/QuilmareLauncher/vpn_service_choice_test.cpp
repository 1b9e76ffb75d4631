// SPDX-License-Identifier: Apache-2.0
// The choice of VPN configuration service in this process: plugin
// directories, an installation with or without the NetworkManager module, and
// a private system bus with or without a NetworkManager stand-in, all the
// test's own.
#include "vpn_service_choice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "network_manager/mock_network_manager.h"
#include "platform/network_manager/network_manager_module.h"
#include "temporary_home.h"
#include "test_support.h"

namespace quilmare {
namespace {

namespace fs = test::fs;

// Runs chooseVpnService through a table of settings and surroundings and judges the choice by
// where a save lands, not by the type of the service. A save through the local service shows up
// under the temporary home, one through NetworkManager as a profile in the mock. Each case makes
// its own directories, bus and home, so no case sees what another saved.
constexpr const char* kBundle = "com.example.Tunnel";

TunnelProviderManager ownConfiguration() {
  TunnelProviderManager manager;
  manager.localizedDescription = "Quilmare";
  manager.protocolConfiguration =
      TunnelProviderProtocol{kBundle, {{"address", std::string("vpn.example")}}, "vpn.example"};
  return manager;
}

TEST(VpnServiceChoice, EachSettingHasItsServiceAndAutomaticTakesNetworkManagerOnlyRegisteredLoadableAndRunning) {
  enum class Chosen { local, networkManager, unavailable };
  struct Case {
    const char* name;
    VpnServiceSetting setting;
    const char* registeredService;  // null: no registration
    bool module;                    // whether the module lies beside the launcher
    bool networkManagerRuns;
    Chosen chosen;
  };
  using enum VpnServiceSetting;
  // The automatic rows that end in local each miss one condition while the others hold, so a
  // failing row points at the check that broke.
  const Case cases[] = {
      {"automatic, no plugin registered", automatic, nullptr, true, true, Chosen::local},
      {"automatic, a plugin of another service", automatic, "org.example.Other", true, true, Chosen::local},
      {"automatic, no NetworkManager on the bus", automatic, kBundle, true, false, Chosen::local},
      {"automatic, no module", automatic, kBundle, false, true, Chosen::local},
      {"automatic, all three", automatic, kBundle, true, true, Chosen::networkManager},
      {"local, NetworkManager there", local, kBundle, true, true, Chosen::local},
      {"networkmanager, no plugin registered", networkManager, nullptr, true, true, Chosen::networkManager},
      {"networkmanager, no module", networkManager, kBundle, false, true, Chosen::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const test::Installation installation(root.path() / "install");
    const fs::path module = installation.directory / kNetworkManagerModuleFile;
    // The installation comes with the module in place, so a case without it takes it away again.
    if (!c.module) fs::remove(module);
    const fs::path plugins = root.path() / "plugins";
    // Listed before the plugin directory below, so a registration is found only if the search goes
    // on past a directory that holds nothing.
    const fs::path empty = root.path() / "empty";
    fs::create_directory(plugins);
    fs::create_directory(empty);
    if (c.registeredService) {
      test::writeText(plugins / "example.name",
                      std::string("[VPN Connection]\nname=example\nservice=") + c.registeredService + "\n");
    }
    test::PrivateBus bus;
    std::unique_ptr<test::MockNetworkManager> mock;
    // Declared after the bus and so destroyed before it. Without the mock the bus still answers,
    // but nobody on it is NetworkManager.
    if (c.networkManagerRuns) mock = std::make_unique<test::MockNetworkManager>(bus);
    // Has to be set before the choice is made, which looks for NetworkManager on the system bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    const test::TemporaryHome home;

    const std::unique_ptr<VpnConfigurationService> service =
        chooseVpnService({c.setting, installation.directory.string(), kBundle, {empty.string(), plugins.string()}});
    ASSERT_TRUE(service);
    TunnelProviderManager manager = ownConfiguration();
    const Status saved = service->saveToPreferences(manager);
    if (c.chosen == Chosen::unavailable) {
      ASSERT_FALSE(saved);
      // An unavailable service is still an object, so the ASSERT_TRUE above holds for it too; the
      // load error it keeps comes out at the first request.
      EXPECT_EQ(saved.error().description(), "open(" + module.string() + "): No such file or directory");
      // The module's error, in its parts as the load gave them.
      EXPECT_EQ(saved.error().operation(), "open(" + module.string() + ")");
      EXPECT_EQ(saved.error().systemCode(), ENOENT);
    } else {
      EXPECT_TRUE(saved) << saved.error().description();
    }
    // At most one of the two stores grows: 1 and 0 for local, 0 and 1 for NetworkManager, 0 and 0
    // for unavailable.
    EXPECT_EQ(test::savedConfigurations(home.path()), c.chosen == Chosen::local ? 1 : 0);
    if (mock) {
      EXPECT_EQ(mock->profiles().size(), c.chosen == Chosen::networkManager ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace quilmare
