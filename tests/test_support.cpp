// SPDX-License-Identifier: Apache-2.0
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// Sets up what the launcher's tests need on disk, starts the launcher as a child process and talks
// to it over its control socket. An Installation lays out the binaries, and a LauncherRun spawns
// the launcher under a temporary home with an edited copy of this process's environment. The store
// helpers then read or write the VPN service's JSON files under that home, while sendCommand and
// Watch connect as clients. A held launcher depends on the pipe kept in the LauncherRun: closing
// it lets the child finish, so release comes before wait. Failures to set up throw, while
// connection failures come back as text or as an ended stream.
extern char** environ;

namespace quilmare::test {

namespace {

// The local service keeps its store under $XDG_STATE_HOME when that is set,
// and the tests look for it under their temporary home: none may take the
// value from whoever runs them.
class WithoutInheritedStateHome : public ::testing::Environment {
 public:
  // LauncherRun copies this process's environment, so removing the variable here keeps it from the
  // launchers too, unless a test's settings put it back.
  void SetUp() override { unsetenv("XDG_STATE_HOME"); }
};

// Registered during static initialization, so before RUN_ALL_TESTS calls SetUp; googletest owns
// the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kWithoutInheritedStateHome =
    ::testing::AddGlobalTestEnvironment(new WithoutInheritedStateHome);

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, which is why the pattern is a writable string and is
  // also the result.
  std::string pattern = (fs::temp_directory_path() / "quilmare-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, so a test can poll for a report that has
// not been written yet.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The condition is tried before the clock, so it runs at least once even with a limit of zero, and
// again after each 5 ms sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {

// The modes of an installation, whatever this process's umask and the
// build's: the launcher runs nothing that its group or others may change.
constexpr auto kProgramMode = static_cast<fs::perms>(0755);

// copy_file throws when the target exists, so whoever installs again must first remove the old
// file.
void installFile(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::permissions(to, kProgramMode);
}

}  // namespace

void makeInstallationDirectory(const fs::path& path) {
  fs::create_directories(path);
  // Applies to an existing directory too, but only to the last one of the path: parents made on
  // the way keep the mode that the umask leaves them.
  fs::permissions(path, kProgramMode);
}

Installation::Installation(const fs::path& dir, bool withJvm)
    : directory(dir), launcher(dir / "QuilmareLauncher"), jvm(dir / "Quilmare-jvm") {
  makeInstallationDirectory(dir);
  installFile(QUILMARE_LAUNCHER_BINARY, launcher);
  // The NetworkManager service's module lies in modules/ beside the launcher,
  // as installed, when the build has one.
  if (const fs::path module = QUILMARE_NETWORK_MANAGER_MODULE; !module.empty()) {
    makeInstallationDirectory(dir / "modules");
    installFile(module, dir / "modules" / module.filename());
  }
  if (withJvm) installFile(QUILMARE_TEST_JVM_BINARY, jvm);
}

fs::path dataDirectory(const fs::path& home) { return home / "Library/Application Support/Quilmare"; }
fs::path controlSocket(const fs::path& home) { return dataDirectory(home) / "vpn-control.sock"; }
fs::path settingsFile(const fs::path& home) { return dataDirectory(home) / "vpn-tunnel-config.json"; }
fs::path vpnStore(const fs::path& home) { return home / ".local/state/quilmare-vpn"; }

namespace {

// The stored configurations; none when the store is not valid.
std::optional<nlohmann::json> storedConfigurations(const fs::path& home) {
  const fs::path preferences = vpnStore(home) / "preferences.json";
  // A store not yet written counts as empty, so savedConfigurations gives 0 for it and keeps -1
  // for a file that does not hold a valid store.
  if (!fs::exists(preferences)) return nlohmann::json::array();
  // With exceptions turned off, malformed text yields a discarded value, which fails the is_object
  // test below.
  const nlohmann::json store = nlohmann::json::parse(readText(preferences), nullptr, false);
  if (!store.is_object() || !store.contains("configurations") || !store["configurations"].is_array()) {
    return std::nullopt;
  }
  // Made in place: a json converts to an optional as well as into one, which
  // newer C++ libraries find ambiguous.
  return std::optional<nlohmann::json>(std::in_place, store["configurations"]);
}

}  // namespace

int savedConfigurations(const fs::path& home) {
  const std::optional<nlohmann::json> configurations = storedConfigurations(home);
  return configurations ? static_cast<int>(configurations->size()) : -1;
}

std::vector<std::string> savedServerAddresses(const fs::path& home) {
  std::vector<std::string> addresses;
  // An invalid store gives the same empty list as an empty one; savedConfigurations tells the two
  // apart.
  for (const nlohmann::json& entry : storedConfigurations(home).value_or(nlohmann::json::array())) {
    // A configuration without an address adds an empty string, so positions still match the
    // store's order.
    addresses.push_back(entry.value("/protocolConfiguration/serverAddress"_json_pointer, std::string()));
  }
  return addresses;
}

std::vector<fs::path> tunnelRecords(const fs::path& home) {
  std::vector<fs::path> records;
  std::error_code missing;
  // With the error_code, a directory that does not exist gives an empty range instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(vpnStore(home) / "tunnels", missing)) {
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  }
  return records;
}

void killRecordedTunnels(const fs::path& home) {
  for (const fs::path& record : tunnelRecords(home)) {
    const nlohmann::json entry = nlohmann::json::parse(readText(record), nullptr, false);
    if (entry.is_object() && entry.contains("pid") && entry["pid"].is_number_integer()) {
      // SIGKILL cannot be trapped, so this also ends a provider that holds on through SIGTERM.
      kill(entry["pid"].get<pid_t>(), SIGKILL);
    }
  }
}

std::vector<pid_t> processesRunning(const fs::path& executable) {
  std::vector<pid_t> found;
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator("/proc", gone)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    // The kernel's link holds the resolved path, so `executable` must be free of symbolic links to
    // match; a script shows up as its interpreter. A process that has gone, or whose link may not
    // be read, gives an empty path and is passed over.
    if (fs::read_symlink(entry.path() / "exe", unreadable) == executable) found.push_back(std::stoi(name));
  }
  return found;
}

void writeStoreOf(const fs::path& home, int count, const std::string& description) {
  nlohmann::json configurations = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Room for the 36 characters of the identifier and the final null: 24 fixed ones and 12
    // digits, so i = 3 ends in 000000000003.
    char identifier[37];
    std::snprintf(identifier, sizeof identifier, "00000000-0000-4000-8000-%012d", i);
    configurations.push_back({{"identifier", identifier},
                              {"localizedDescription", description},
                              {"protocolConfiguration",
                               {{"providerBundleIdentifier", "com.example.other"},
                                {"serverAddress", "other-" + std::to_string(i) + ".example.net"},
                                {"providerConfiguration", {{"address", "other.example.net"}}}}}});
  }
  fs::create_directories(vpnStore(home));
  writeText(vpnStore(home) / "preferences.json", nlohmann::json{{"configurations", configurations}}.dump());
}

void installProvider(const Installation& installation) {
  makeInstallationDirectory(installation.directory / "PlugIns");
  installFile(QUILMARE_DEMO_PROVIDER_BINARY, installation.directory / "PlugIns" / QUILMARE_TUNNEL_BUNDLE_ID);
}

LauncherRun::LauncherRun(const fs::path& launcher, const fs::path& home,
                         const std::map<std::string, std::string>& settings,
                         const std::vector<std::string>& extraArguments, StandardError standardError)
    : home_(home) {
  // A map holds each name once, so later assignments replace inherited values: first this
  // process's environment, then HOME, then the test's settings, which can therefore override HOME
  // as well.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  environment["HOME"] = home.string();
  for (const auto& [name, value] : settings) environment[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  // These pointers lead into the strings of `entries`, which must not change or go out of scope
  // before posix_spawn.
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = launcher.string();
  std::vector<char*> argv{program.data()};
  std::vector<std::string> extra = extraArguments;
  for (std::string& argument : extra) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int input[2];
  // Close-on-exec keeps the write end out of the launcher; if it inherited that end, its standard
  // input would never reach the end of the stream. The dup2 below clears the flag on the child's
  // descriptor 0 alone.
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  stdinFd_ = input[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  const std::string out = (outputs_.path() / "stdout").string();
  const std::string err = (outputs_.path() / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int broken[2] = {-1, -1};
  if (standardError == StandardError::closed) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else if (standardError == StandardError::broken) {
    if (pipe2(broken, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // With the only reader gone before the launcher starts, its first write to standard error
    // already fails.
    close(broken[0]);
    posix_spawn_file_actions_adddup2(&actions, broken[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  if (broken[1] >= 0) close(broken[1]);
  if (error != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(error));
}

LauncherRun::~LauncherRun() {
  release();
  // A negative status means that wait has not reaped the child. Once it has, the pid may belong to
  // another process and must not be signalled.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void LauncherRun::release() {
  if (stdinFd_ >= 0) close(stdinFd_);
  // Makes a second call do nothing, so the destructor can follow a test's own release without
  // closing a reused descriptor.
  stdinFd_ = -1;
}

int LauncherRun::wait() {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ >= 0) return status_;
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // An exit with 7 gives 7; an end by SIGKILL, signal 9, gives 137.
  status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
  return status_;
}

std::string LauncherRun::standardError() const { return readText(outputs_.path() / "stderr"); }
std::string LauncherRun::standardOutput() const { return readText(outputs_.path() / "stdout"); }

std::unique_ptr<LauncherRun> startHeldLauncher(const fs::path& launcher, const fs::path& home, const fs::path& ready,
                                               const std::map<std::string, std::string>& settings,
                                               LauncherRun::StandardError standardError) {
  // A file left by an earlier run would end the wait below before this child is ready.
  fs::remove(ready);
  std::map<std::string, std::string> environment = settings;
  environment["TEST_JVM_HOLD"] = "1";
  environment["TEST_JVM_READY"] = ready.string();
  auto run = std::make_unique<LauncherRun>(launcher, home, environment, std::vector<std::string>{}, standardError);
  // Throwing destroys `run`, which kills the launcher.
  if (!eventually([&] { return fs::exists(ready); })) throw std::runtime_error("the launcher's child never ran");
  return run;
}

Outcome runLauncher(const fs::path& launcher, const fs::path& home, const std::map<std::string, std::string>& settings) {
  LauncherRun run(launcher, home, settings);
  // Without this, a child that reads its standard input to the end would keep wait from returning.
  run.release();
  const int status = run.wait();
  return {status, run.standardOutput(), run.standardError()};
}

std::string sendCommand(const fs::path& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const std::string error = std::string("!connect: ") + std::strerror(errno);
    close(fd);
    return error;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. After such an error the reply is still read, so that a reset
    // gets reported.
    const ssize_t n = send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      reply.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // A reset is not the end of the stream.
      reply = std::string("!read: ") + std::strerror(errno);
      break;
    }
  }
  close(fd);
  return reply;
}

Watch::Watch(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd_, "watch", 5, MSG_NOSIGNAL) != 5) {
    // A failed connection looks like a stream that ended at once: next gives none and untilEnd an
    // empty list.
    ended_ = true;
  }
  shutdown(fd_, SHUT_WR);
}

Watch::~Watch() { close(fd_); }

// True means only that the stream has not ended: it also covers a timeout with nothing read, so
// callers check the clock themselves. A read error counts as the end.
bool Watch::fill(std::chrono::steady_clock::time_point until) {
  if (ended_) return false;
  // Rounded up, so that a remaining 0.4 ms polls for 1 ms instead of spinning with 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  pollfd ready{fd_, POLLIN, 0};
  // A negative timeout would make poll wait without limit, hence the floor of 0.
  if (poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) <= 0) return true;
  char chunk[4096];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Watch::next(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer is searched before any read, since one read may bring several answers. From
    // "disconnected\n\nconnected\n\n" the break is found at 12: the answer is the first 13
    // characters, 14 are erased, and "connected\n\n" stays for the next call.
    if (const std::size_t end = buffer_.find("\n\n"); end != std::string::npos) {
      std::string answer = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 2);
      return answer;
    }
    // An answer completed by a read that ends past the limit stays in the buffer for a later call.
    if (!fill(until) || std::chrono::steady_clock::now() >= until) return std::nullopt;
  }
}

std::vector<std::string> Watch::untilEnd(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> answers;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // One deadline covers all the answers, so each call gets only the time left; at 0, answers
    // already buffered are still handed out.
    std::optional<std::string> answer = next(std::max(left, std::chrono::milliseconds(0)));
    if (answer) {
      answers.push_back(std::move(*answer));
      continue;
    }
    // next gives none both for a timeout and for the end of the stream; `ended_` tells them apart.
    // Text after the last empty line is not reported.
    if (!ended_) answers.push_back("!open");
    return answers;
  }
}

}  // namespace quilmare::test
