// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quilmare::test {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string readText(const fs::path& path);
void writeText(const fs::path& path, const std::string& text);

// Waits until `condition` holds, for up to `limit`; whether it came to hold.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// An installed launcher: the built binary and its NetworkManager module (in
// a build that has it) copied into `directory`, with the test stand-in as "Quilmare-jvm" beside it
// unless a test lays out its own; each directory and file with mode 0755, as
// the launcher trusts them.
struct Installation {
  explicit Installation(const fs::path& directory, bool withJvm = true);
  fs::path directory;
  fs::path launcher;
  fs::path jvm;
};

// Makes the directory `path` (and any missing parent) and gives it mode 0755,
// as the launcher trusts the directories of its installation whatever this
// process's umask.
void makeInstallationDirectory(const fs::path& path);

// The paths a launcher uses under `home`.
fs::path dataDirectory(const fs::path& home);
fs::path controlSocket(const fs::path& home);
fs::path settingsFile(const fs::path& home);

// The local VPN service's files under `home`.
fs::path vpnStore(const fs::path& home);
// The configurations saved in the store; -1 when it is not a valid store.
int savedConfigurations(const fs::path& home);
// The server address of each saved configuration, in the store's order.
std::vector<std::string> savedServerAddresses(const fs::path& home);
// The records of tunnels that the service started and has not stopped.
std::vector<fs::path> tunnelRecords(const fs::path& home);

// The processes that run `executable`, by the link /proc/<pid>/exe.
std::vector<pid_t> processesRunning(const fs::path& executable);

// Writes a store of `count` configurations described `description`, each of
// a provider other than the build's and with its own server address.
void writeStoreOf(const fs::path& home, int count, const std::string& description);

// Kills what the records name, so that no provider outlives its test.
void killRecordedTunnels(const fs::path& home);

// Puts the demo provider where the launcher of `installation` looks for the
// build's provider, PlugIns/ and the provider with mode 0755.
void installProvider(const Installation& installation);

// A provider that says it runs ("running" in its log), then holds on through
// SIGTERM, which it tells ("told to stop"), until it is killed.
inline constexpr char kStubbornProvider[] =
    "#!/bin/sh\n"
    "trap 'echo told to stop' TERM\n"
    "echo running\n"
    "while :; do sleep 1; done\n";

// A running launcher, with its standard input a pipe that the test holds and
// its standard output and error gathered in files.
class LauncherRun {
 public:
  // Where the launcher's standard error goes: a file the test reads, a pipe
  // whose reader is gone, or nowhere (descriptor 2 closed).
  enum class StandardError { gathered, broken, closed };

  LauncherRun(const fs::path& launcher, const fs::path& home, const std::map<std::string, std::string>& settings = {},
              const std::vector<std::string>& extraArguments = {},
              StandardError standardError = StandardError::gathered);
  ~LauncherRun();
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  pid_t pid() const { return pid_; }
  const fs::path& home() const { return home_; }
  // Ends the launcher's standard input: a child that holds on it goes on.
  void release();
  // Waits for the launcher to end: its exit status, or 128 + N for signal N.
  int wait();
  std::string standardError() const;
  std::string standardOutput() const;

 private:
  TempDir outputs_;
  fs::path home_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int status_ = -1;
};

// A launcher whose child holds on until `LauncherRun::release`, returned
// once the child runs (it creates `ready`), and so once the launcher serves;
// `settings` go into its environment beside those.
std::unique_ptr<LauncherRun> startHeldLauncher(
    const fs::path& launcher, const fs::path& home, const fs::path& ready,
    const std::map<std::string, std::string>& settings = {},
    LauncherRun::StandardError standardError = LauncherRun::StandardError::gathered);

// Runs the launcher to its end with its standard input closed.
struct Outcome {
  int status;
  std::string standardOutput;
  std::string standardError;
};
Outcome runLauncher(const fs::path& launcher, const fs::path& home,
                    const std::map<std::string, std::string>& settings = {});

// A control connection as a client makes it: connect, write `bytes`, end the
// writing side, read to the end of the stream. What was read back, or an
// error text when the connection failed: "!connect: <reason>", or
// "!read: <reason>" when reading back failed (a reset, say).
std::string sendCommand(const fs::path& socket, const std::string& bytes);

// A "watch" as a client makes it: connected, the word written and the
// writing side ended; its answers read as they come.
class Watch {
 public:
  explicit Watch(const fs::path& socket);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The next answer, its lines without the empty line after it; none when
  // none came within `limit` or the stream ended first.
  std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every answer until the stream ends, which it must within `limit`
  // ("!open" last when it does not).
  std::vector<std::string> untilEnd(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether a read found the end of the stream.
  bool ended() const { return ended_; }

 private:
  // Reads what comes within `limit`; false at the end of the stream.
  bool fill(std::chrono::steady_clock::time_point until);
  int fd_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace quilmare::test
