// SPDX-License-Identifier: Apache-2.0
#include "network_manager/mock_network_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quilmare::test {

namespace {

constexpr const char* kName = "org.freedesktop.NetworkManager";

pid_t spawn(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> entries(extraEnvironment);
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Their chatter (the mock logs every call) stays out of the test's output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(arguments[0] + ": " + std::strerror(error));
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A session-style configuration: anyone connected may own and call any name.
std::string busConfiguration(const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path=" +
         socket.string() +
         "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// Whether a connection to the Unix socket at `path` is taken.
bool accepts(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

PrivateBus::PrivateBus() {
  const fs::path socket = dir_.path() / "bus";
  const fs::path config = dir_.path() / "bus.conf";
  writeText(config, busConfiguration(socket));
  address_ = "unix:path=" + socket.string();
  pid_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()}, {});
  // The socket file is there from the bind, a moment before the daemon listens.
  if (!eventually([&] { return accepts(socket); })) {
    end(pid_);
    throw std::runtime_error("the private bus never listened");
  }
}

PrivateBus::~PrivateBus() { end(pid_); }

std::unique_ptr<sdbus::IConnection> PrivateBus::connect() const {
  auto connection = sdbus::createSessionBusConnectionWithAddress(address_);
  connection->setMethodCallTimeout(std::chrono::seconds(10));
  return connection;
}

bool hasOwner(sdbus::IConnection& connection, const std::string& name) {
  auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  bool owned = false;
  bus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
  return owned;
}

MockNetworkManager::MockNetworkManager(const PrivateBus& bus, const std::string& parameters)
    : connection_(bus.connect()) {
  pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", QUILMARE_NETWORK_MANAGER_TEMPLATE, "-p",
                parameters},
               {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
  if (!eventually([&] { return hasOwner(*connection_, kName); }, std::chrono::seconds(30))) {
    end(pid_);
    throw std::runtime_error("the mock never owned its name");
  }
}

MockNetworkManager::~MockNetworkManager() { end(pid_); }

void MockNetworkManager::freeze() { kill(pid_, SIGSTOP); }

void MockNetworkManager::thaw() { kill(pid_, SIGCONT); }

std::vector<std::vector<sdbus::Variant>> MockNetworkManager::calls(const std::string& path, const std::string& method) {
  auto proxy = sdbus::createProxy(*connection_, kName, path);
  std::vector<sdbus::Struct<std::uint64_t, std::vector<sdbus::Variant>>> recorded;
  proxy->callMethod("GetMethodCalls").onInterface("org.freedesktop.DBus.Mock").withArguments(method)
      .storeResultsTo(recorded);
  std::vector<std::vector<sdbus::Variant>> arguments;
  for (auto& call : recorded) arguments.push_back(std::get<1>(call));
  return arguments;
}

std::map<std::string, std::map<std::string, sdbus::Variant>> MockNetworkManager::settings(const std::string& path) {
  auto proxy = sdbus::createProxy(*connection_, kName, path);
  std::map<std::string, std::map<std::string, sdbus::Variant>> result;
  proxy->callMethod("GetSettings").onInterface("org.freedesktop.NetworkManager.Settings.Connection")
      .storeResultsTo(result);
  return result;
}

std::vector<sdbus::ObjectPath> MockNetworkManager::profiles() {
  auto proxy = sdbus::createProxy(*connection_, kName, "/org/freedesktop/NetworkManager/Settings");
  std::vector<sdbus::ObjectPath> result;
  proxy->callMethod("ListConnections").onInterface("org.freedesktop.NetworkManager.Settings").storeResultsTo(result);
  return result;
}

std::vector<sdbus::ObjectPath> MockNetworkManager::activeConnections() {
  auto proxy = sdbus::createProxy(*connection_, kName, "/org/freedesktop/NetworkManager");
  return proxy->getProperty("ActiveConnections").onInterface("org.freedesktop.NetworkManager");
}

sdbus::ObjectPath MockNetworkManager::connectionOfActive(const sdbus::ObjectPath& active) {
  auto proxy = sdbus::createProxy(*connection_, kName, active);
  return proxy->getProperty("Connection").onInterface("org.freedesktop.NetworkManager.Connection.Active");
}

}  // namespace quilmare::test
