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

// Runs a private dbus-daemon and a dbusmock process as children, and questions the mock over a bus
// connection of its own. The bus has to be up first: the mock's constructor connects to it and
// hands its address to the child in the environment. Both constructors wait until their child can
// be used and end it themselves before they throw, as no destructor runs for an object that was
// never completed. Queries pass through call(), which throws on an error, then only(), which
// decodes the reply's argument, and get(), which insists on its exact type.
extern char** environ;

namespace quilmare::test {

namespace {

constexpr const char* kName = "org.freedesktop.NetworkManager";

// The program needs its full path, as posix_spawn does not search PATH. The extra entries go
// before the inherited ones because getenv takes the first match: a DBUS_SYSTEM_BUS_ADDRESS
// already in the test's environment loses to the one given here.
pid_t spawn(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> entries(extraEnvironment);
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  // Pointers are taken once `entries` is complete; growing it afterwards could move the strings
  // and leave them dangling.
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
  // The error is the return value, not errno.
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(arguments[0] + ": " + std::strerror(error));
  return pid;
}

// The guard matters: kill() with -1 would signal every process it may, and with 0 the test's own
// group. SIGKILL also ends a process that freeze() stopped, and waiting for it leaves no zombie
// behind.
void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A session-style configuration: anyone connected may own and call any name.
std::string busConfiguration(const fs::path& socket, std::optional<int> mostMatchRules) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path=" +
         socket.string() +
         "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>" +
         (mostMatchRules
              ? "<limit name=\"max_match_rules_per_connection\">" + std::to_string(*mostMatchRules) + "</limit>"
              : std::string()) +
         "</busconfig>\n";
}

// Whether a connection to the Unix socket at `path` is taken.
bool accepts(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is left alone, so the path stays terminated. On
  // Linux that leaves room for 107 bytes.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Calls `member` and gives its reply; throws the D-Bus error it got.
template <class Append>
MessageOwner call(sd_bus* bus, const char* destination, const std::string& path, const char* interface,
                  const char* member, Append&& append) {
  sd_bus_message* made = nullptr;
  int done = sd_bus_message_new_method_call(bus, &made, destination, path.c_str(), interface, member);
  // Owned before anything is appended, so a failed append still releases it. Each later step runs
  // only if `done` is not negative, so the first failure is the one reported.
  const MessageOwner message(made);
  if (done >= 0) done = append(message.get());
  BusError error;
  sd_bus_message* answered = nullptr;
  // A timeout of 0 means the connection's own, which PrivateBus::connect() sets.
  if (done >= 0) done = sd_bus_call(bus, message.get(), 0, error.get(), &answered);
  MessageOwner reply(answered);
  if (done < 0) {
    throw std::runtime_error(std::string(member) + ": " +
                             (sd_bus_error_is_set(&*error) ? std::string((*error).name) + ": " + (*error).message
                                                           : std::string(std::strerror(-done))));
  }
  return reply;
}

// The one argument of a reply.
BusValue only(const MessageOwner& reply) { return BusValue::read(reply.get()); }

// A property of NetworkManager's object at `path`.
BusValue property(sd_bus* bus, const std::string& path, const char* interface, const char* name) {
  // Get wraps the property in a variant, and get<BusValue>() takes it out: for ActiveConnections
  // the reply is of type v and the caller receives the ao inside.
  return only(call(bus, kName, path, "org.freedesktop.DBus.Properties", "Get", [&](sd_bus_message* message) {
    return sd_bus_message_append(message, "ss", interface, name);
  })).get<BusValue>();
}

}  // namespace

PrivateBus::PrivateBus(std::optional<int> mostMatchRules) {
  const fs::path socket = dir_.path() / "bus";
  const fs::path config = dir_.path() / "bus.conf";
  writeText(config, busConfiguration(socket, mostMatchRules));
  address_ = "unix:path=" + socket.string();
  pid_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()}, {});
  // The socket file is there from the bind, a moment before the daemon listens.
  if (!eventually([&] { return accepts(socket); })) {
    end(pid_);
    throw std::runtime_error("the private bus never listened");
  }
}

PrivateBus::~PrivateBus() { end(pid_); }

// The address and the bus client flag must be set before the start, which begins the connection;
// the flag makes sd-bus send the Hello a bus expects first.
BusOwner PrivateBus::connect() const {
  sd_bus* made = nullptr;
  int done = sd_bus_new(&made);
  BusOwner connection(made);
  if (done >= 0) done = sd_bus_set_address(connection.get(), address_.c_str());
  if (done >= 0) done = sd_bus_set_bus_client(connection.get(), 1);
  // In microseconds: 10 seconds, after which a call to a frozen mock fails instead of hanging the
  // test.
  if (done >= 0) done = sd_bus_set_method_call_timeout(connection.get(), 10'000'000);
  if (done >= 0) done = sd_bus_start(connection.get());
  if (done < 0) throw std::runtime_error("connecting to the private bus: " + std::string(std::strerror(-done)));
  return connection;
}

// Asks the bus daemon itself, so it gets an answer even while nobody owns `name`.
bool hasOwner(sd_bus* connection, const std::string& name) {
  return only(call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                   [&](sd_bus_message* message) { return sd_bus_message_append_basic(message, 's', name.c_str()); }))
      .get<bool>();
}

MockNetworkManager::MockNetworkManager(const PrivateBus& bus, const std::string& parameters)
    : connection_(bus.connect()) {
  pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", QUILMARE_NETWORK_MANAGER_TEMPLATE, "-p",
                parameters},
               {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
  if (!eventually([&] { return hasOwner(connection_.get(), kName); }, std::chrono::seconds(30))) {
    end(pid_);
    throw std::runtime_error("the mock never owned its name");
  }
}

// The child is ended before connection_ closes, as members go after the destructor's body.
MockNetworkManager::~MockNetworkManager() { end(pid_); }

// The stopped process keeps its socket and its name, so calls to it are still routed and wait
// unread.
void MockNetworkManager::freeze() { kill(pid_, SIGSTOP); }

void MockNetworkManager::thaw() { kill(pid_, SIGCONT); }

// Each argument comes out of its variant, as get() unwraps the elements of an av: a recorded
// ActivateConnection gives three values of type o, not three of type v.
std::vector<std::vector<BusValue>> MockNetworkManager::calls(const std::string& path, const std::string& method) {
  // Kept in a variable because items() returns a reference into it, which the loop reads.
  const BusValue recorded =
      only(call(connection_.get(), kName, path, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                [&](sd_bus_message* message) { return sd_bus_message_append_basic(message, 's', method.c_str()); }));
  std::vector<std::vector<BusValue>> arguments;
  // a(tav): when, and the arguments, each in a variant.
  for (const BusValue& one : recorded.items()) arguments.push_back(one.items().at(1).get<std::vector<BusValue>>());
  return arguments;
}

// The reply must be of type a{sa{sv}}: group name, then key, then a value already out of its
// variant, so ["connection"]["id"] is of type s.
std::map<std::string, std::map<std::string, BusValue>> MockNetworkManager::settings(const std::string& path) {
  return only(call(connection_.get(), kName, path, "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings",
                   [](sd_bus_message*) { return 0; }))
      .get<std::map<std::string, std::map<std::string, BusValue>>>();
}

// get() returns the vector by value, so the loop keeps it alive after the reply is gone.
std::vector<std::string> MockNetworkManager::profiles() {
  std::vector<std::string> paths;
  for (const ObjectPath& path : only(call(connection_.get(), kName, "/org/freedesktop/NetworkManager/Settings",
                                          "org.freedesktop.NetworkManager.Settings", "ListConnections",
                                          [](sd_bus_message*) { return 0; }))
                                    .get<std::vector<ObjectPath>>()) {
    paths.push_back(path.path);
  }
  return paths;
}

// A property here, not a method's reply as in profiles(), so it goes through property().
std::vector<std::string> MockNetworkManager::activeConnections() {
  std::vector<std::string> paths;
  for (const ObjectPath& path : property(connection_.get(), "/org/freedesktop/NetworkManager",
                                         "org.freedesktop.NetworkManager", "ActiveConnections")
                                    .get<std::vector<ObjectPath>>()) {
    paths.push_back(path.path);
  }
  return paths;
}

std::string MockNetworkManager::connectionOfActive(const std::string& active) {
  return property(connection_.get(), active, "org.freedesktop.NetworkManager.Connection.Active", "Connection")
      .get<ObjectPath>()
      .path;
}

// The path returned is the active connection's, not the profile's: it is what deactivate() and
// connectionOfActive() take.
std::string MockNetworkManager::activate(const std::string& path) {
  return only(call(connection_.get(), kName, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                   "ActivateConnection",
                   [&](sd_bus_message* message) {
                     // An object path cannot be empty, so "/" stands for no particular device and
                     // no specific object.
                     return sd_bus_message_append(message, "ooo", path.c_str(), "/", "/");
                   }))
      .get<ObjectPath>()
      .path;
}

// The reply holds nothing to read, but call() still waits for it, so a refusal throws here.
void MockNetworkManager::deactivate(const std::string& active) {
  (void)call(connection_.get(), kName, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
             "DeactivateConnection",
             [&](sd_bus_message* message) { return sd_bus_message_append_basic(message, 'o', active.c_str()); });
}

}  // namespace quilmare::test
