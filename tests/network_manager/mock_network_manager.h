// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <systemd/sd-bus.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "network_manager/bus_value.h"
#include "platform/network_manager/module/network_manager_bus_owners.h"
#include "test_support.h"

namespace quilmare::test {

// A dbus-daemon of the test's own, the launcher's "system bus" when
// DBUS_SYSTEM_BUS_ADDRESS names it; stopped at the end of the scope. With
// `mostMatchRules`, it lets a connection add no more match rules than that.
class PrivateBus {
 public:
  explicit PrivateBus(std::optional<int> mostMatchRules = std::nullopt);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }
  // A connection of the test's own to the bus.
  BusOwner connect() const;

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// python3-dbusmock with the project's NetworkManager template on `bus`,
// started with `parameters` (a JSON object: see the template) and returned
// once it owns its name; killed at the end of the scope.
class MockNetworkManager {
 public:
  MockNetworkManager(const PrivateBus& bus, const std::string& parameters = "{}");
  ~MockNetworkManager();
  MockNetworkManager(const MockNetworkManager&) = delete;
  MockNetworkManager& operator=(const MockNetworkManager&) = delete;

  // Stops the daemon where it is: calls to it are never answered.
  void freeze();
  // Lets a frozen daemon go on, answering what it was sent meanwhile.
  void thaw();

  // The arguments of each call of `method` on the object at `path`, in order.
  std::vector<std::vector<BusValue>> calls(const std::string& path, const std::string& method);
  // What the profile at `path` holds, secrets left out.
  std::map<std::string, std::map<std::string, BusValue>> settings(const std::string& path);
  std::vector<std::string> profiles();
  std::vector<std::string> activeConnections();
  std::string connectionOfActive(const std::string& active);
  // Activates the profile at `path`, or deactivates the active connection
  // `active`, as a client beside the launcher does; the active connection's path.
  std::string activate(const std::string& path);
  void deactivate(const std::string& active);

 private:
  BusOwner connection_;
  pid_t pid_ = -1;
};

// Whether `name` has an owner on the bus of `connection`.
bool hasOwner(sd_bus* connection, const std::string& name);

}  // namespace quilmare::test
