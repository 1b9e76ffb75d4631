// SPDX-License-Identifier: Apache-2.0
#include "platform/local_vpn/local_vpn_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/app_names.h"
#include "platform/atomic_file.h"
#include "platform/directory_lock.h"
#include "platform/file_system.h"
#include "platform/local_vpn/local_vpn_store.h"
#include "platform/local_vpn/provider_record.h"
#include "platform/local_vpn/provider_start.h"
#include "platform/local_vpn/stopping_providers.h"
#include "platform/path.h"
#include "platform/process_identity.h"
#include "platform/trusted_file.h"
#include "platform/user_account.h"
#include "platform/wakeup.h"

namespace quilmare {

namespace {

// How long a provider has to end after SIGTERM before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

// Where one user's store lies, derived afresh from the environment. The state
// directory and those above it are the user's, and may be links; the store's
// own directories and files never are.
struct StorePaths {
  std::string state;
  std::string directory;
  std::string preferences;
  std::string tunnels;
};

constexpr char kPreferences[] = "preferences.json";
constexpr char kLock[] = "preferences.lock";
constexpr char kTunnels[] = "tunnels";

// The directory of the user's state, which holds the store: $XDG_STATE_HOME
// when it is an absolute path, else ~/.local/state. A relative or empty value
// is ignored, as the XDG base directory rule says.
Result<std::string> stateDirectory() {
  const char* configured = std::getenv("XDG_STATE_HOME");
  if (configured != nullptr && configured[0] == '/') return std::string(configured);
  const Result<std::string> home = knownHomeDirectory();
  if (!home) return home.error();
  // The root directory as home is "": the store is then /.local/state/….
  return *home + "/.local/state";
}

Result<StorePaths> storePaths() {
  auto state = stateDirectory();
  if (!state) return state.error();
  const std::string directory = appendingPathComponent(*state, kLocalStoreName);
  return StorePaths{std::move(*state), directory, directory + "/" + kPreferences, directory + "/" + kTunnels};
}

// The store's directories hold credentials: private to the user. So are the
// directories made on the way to them.
constexpr unsigned kPrivateDirectoryMode = 0700;

// Whether the store directory `fd` is the user's alone to change: owned by
// the user, writable by neither group nor others, as OpenSSH judges ~/.ssh.
// Anyone else who could change it could read or replace the credentials.
Status onlyTheUsersToChange(int fd, const std::string& shownPath) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return systemError("fstat", shownPath, errno);
  if (st.st_uid != effectiveUserId()) {
    return Error(shownPath + ": owned by another user (uid " + std::to_string(st.st_uid) + ")");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Error(shownPath + ": writable by others (mode " + mode + ")");
  }
  return {};
}

// The store directory, made first (with the state directory) when `create`; an
// error whose system code is ENOENT when it is missing and not to be made.
Result<Descriptor> openStore(const StorePaths& paths, bool create) {
  if (create) {
    if (Status made = createDirectory(paths.state, kPrivateDirectoryMode); !made) return made.error();
  }
  auto store = openOwnDirectoryAt(AT_FDCWD, paths.directory, paths.directory,
                                  create ? std::optional<unsigned>(kPrivateDirectoryMode) : std::nullopt);
  if (!store) return store;
  if (Status own = onlyTheUsersToChange(store->get(), paths.directory); !own) return own.error();
  return store;
}

// The store of the user's home, opened (made when `create`): what every
// request works in.
struct OpenStore {
  StorePaths paths;
  Descriptor directory;
};

Result<OpenStore> openUsersStore(bool create) {
  auto paths = storePaths();
  if (!paths) return paths.error();
  auto store = openStore(*paths, create);
  if (!store) return store.error();
  return OpenStore{std::move(*paths), std::move(*store)};
}

// An open store with its exclusive lock held, for as long as it lives: what
// a request that changes the store works in.
struct LockedStore : OpenStore {
  FileLock lock;
};

// Takes the store's lock, on its lock file.
Result<LockedStore> lockStore(OpenStore store) {
  const std::string shownPath = store.paths.directory + "/" + kLock;
  auto fd = openRegularFileAt(store.directory.get(), kLock, shownPath, O_RDWR | O_CREAT, Links::refuse, 0600);
  if (!fd) return fd.error();
  auto lock = lockExclusively(std::move(*fd), shownPath);
  if (!lock) return lock.error();
  return LockedStore{std::move(store), std::move(*lock)};
}

// The store of the user's home, opened (made when `create`) and locked.
Result<LockedStore> openLockedUsersStore(bool create) {
  auto store = openUsersStore(create);
  if (!store) return store.error();
  return lockStore(std::move(*store));
}

// The preferences file as the service last read it. While the file it was
// read from is held, no other file can take its identity, so a store whose
// file still has that version has not been written since and holds what was
// read (writers replace the file whole).
struct ReadStore {
  std::optional<ReadFile> file;  // none: there was no file
  VpnStore store;
};

Result<ReadStore> readStore(const OpenStore& store) {
  auto read = readRegularFileKeptAt(store.directory.get(), kPreferences, store.paths.preferences, kMaxVpnStoreBytes,
                                    Links::refuse);
  if (!read) {
    if (read.error().systemCode() == ENOENT) return ReadStore{std::nullopt, VpnStore()};
    return read.error();
  }
  auto parsed = parseVpnStore(read->bytes);
  if (!parsed) return Error(store.paths.preferences + ": " + parsed.error().description());
  read->bytes.clear();
  read->bytes.shrink_to_fit();
  return ReadStore{std::move(*read), std::move(*parsed)};
}

// Whether `read` still tells what the store holds.
bool stillCurrent(const ReadStore& read, const OpenStore& store) {
  const Result<FileVersion> now = fileVersionAt(store.directory.get(), kPreferences, store.paths.preferences);
  if (!now) return !read.file && now.error().systemCode() == ENOENT;
  return read.file && read.file->version == *now;
}

// Removes the temporary files that writers of the preferences left behind,
// this version's and earlier ones'.
void removeStaleTemporaries(const LockedStore& store) {
  const std::string prefix = temporaryFilePrefix(kPreferences);
  for (const std::string& name : directoryEntries(store.directory.get(), ".")) {
    if (name.starts_with(prefix)) (void)removeFileAt(store.directory.get(), name, name);
  }
}

using Configurations = std::vector<TunnelProviderManager>;

Configurations::iterator findStored(Configurations& configurations, const std::string& identifier) {
  return std::find_if(configurations.begin(), configurations.end(),
                      [&identifier](const TunnelProviderManager& stored) { return stored.identifier == identifier; });
}

Error notStored(const StorePaths& paths, const std::string& identifier) {
  return Error(paths.preferences + ": no configuration " + identifier + " is stored");
}

// At the end, the providers still stopping are killed this long before the
// deadline, which leaves them time to be gone and their records removed.
constexpr std::chrono::seconds kKillAllowance{1};

class LocalVpnService final : public VpnConfigurationService {
 public:
  explicit LocalVpnService(std::string launcherDirectory) : launcherDirectory_(std::move(launcherDirectory)) {}

  Result<VpnConfigurationList> loadAllFromPreferences() override {
    lastRead_.reset();
    auto store = openUsersStore(false);
    if (!store) {
      if (store.error().systemCode() == ENOENT) return VpnConfigurationList();
      return store.error();
    }
    auto read = readStore(*store);
    if (!read) return read.error();
    VpnConfigurationList list{read->store.configurations, {}};
    // Kept for a save to come, which then need not read it again.
    lastRead_ = std::move(*read);
    return list;
  }

  Status saveToPreferences(TunnelProviderManager& manager) override {
    std::optional<ReadStore> read = std::exchange(lastRead_, std::nullopt);
    auto store = openLockedUsersStore(true);
    if (!store) return store.error();
    removeStaleTemporaries(*store);
    if (!read || !stillCurrent(*read, *store)) {
      auto reread = readStore(*store);
      if (!reread) return reread.error();
      read = std::move(*reread);
    }
    Configurations& configurations = read->store.configurations;
    std::string identifier = manager.identifier;
    if (identifier.empty()) {
      auto fresh = makeVpnStoreIdentifier();
      if (!fresh) return fresh.error();
      identifier = std::move(*fresh);
      configurations.push_back(manager);
      configurations.back().identifier = identifier;
    } else {
      const auto found = findStored(configurations, identifier);
      if (found == configurations.end()) return notStored(store->paths, identifier);
      *found = manager;
    }
    const auto bytes = formatVpnStore(read->store);
    if (!bytes) return Error(store->paths.preferences + ": not saved: " + bytes.error().description());
    if (Status written = replaceFileAtomicallyAt(store->directory.get(), kPreferences, store->paths.preferences, *bytes);
        !written) {
      return written.error();
    }
    manager.identifier = std::move(identifier);
    return {};
  }

  Status loadFromPreferences(TunnelProviderManager& manager) override {
    lastRead_.reset();
    if (manager.identifier.empty()) return neverSaved();
    auto store = openUsersStore(false);
    if (!store) return store.error();
    auto read = readStore(*store);
    if (!read) return read.error();
    const auto found = findStored(read->store.configurations, manager.identifier);
    if (found == read->store.configurations.end()) return notStored(store->paths, manager.identifier);
    manager.protocolConfiguration = found->protocolConfiguration;
    manager.localizedDescription = found->localizedDescription;
    // Kept for the start to come, which hands the provider the stored entry.
    lastRead_ = std::move(*read);
    return {};
  }

  Status startVPNTunnel(const TunnelProviderManager& manager) override {
    std::optional<ReadStore> read = std::exchange(lastRead_, std::nullopt);
    if (!isVpnStoreIdentifier(manager.identifier)) return neverSaved();
    auto store = openLockedUsersStore(true);
    if (!store) return store.error();
    // What the provider gets is the stored entry, as a system service hands
    // its provider the saved configuration.
    if (!read || !stillCurrent(*read, *store)) {
      auto reread = readStore(*store);
      if (!reread) return reread.error();
      read = std::move(*reread);
    }
    const auto found = findStored(read->store.configurations, manager.identifier);
    if (found == read->store.configurations.end()) return notStored(store->paths, manager.identifier);
    const std::string& bundle = found->protocolConfiguration->providerBundleIdentifier;
    if (!isPlainFileName(bundle)) return Error("the provider bundle identifier is empty or not a plain file name");
    // Providers are installed beside the launcher, as extensions are in its bundle.
    const auto program = openTrustedFile(launcherDirectory_, "PlugIns/" + bundle, TrustedUse::run);
    if (!program) return program.error();
    const auto entry = formatVpnStoreEntry(*found);
    if (!entry) return entry.error();

    auto tunnels = openOwnDirectoryAt(store->directory.get(), kTunnels, store->paths.tunnels, kPrivateDirectoryMode);
    if (!tunnels) return tunnels.error();
    // One tunnel at a time, also when an earlier launcher left it running.
    for (const std::string& identifier : recordedTunnels(tunnels->get())) {
      stopRecorded(*store, tunnels->get(), identifier);
    }
    Result<RecordedProvider> started =
        startProvider(*program, *entry, tunnels->get(), store->paths.tunnels, manager.identifier);
    if (!started) return started.error();
    running_ = Running{manager.identifier, std::move(*started)};
    return {};
  }

  void stopVPNTunnel(const TunnelProviderManager& manager) override {
    if (!isVpnStoreIdentifier(manager.identifier)) return;
    // No tunnel: nothing to stop, and no store to create. The lock is taken
    // only for a tunnel recorded, as each configuration listed is stopped.
    auto store = openUsersStore(false);
    if (!store) return;
    const auto tunnels = openOwnDirectoryAt(store->directory.get(), kTunnels, store->paths.tunnels, std::nullopt);
    if (!tunnels) return;
    if (!existsAt(tunnels->get(), manager.identifier + ".json")) return;
    const auto locked = lockStore(std::move(*store));
    if (!locked) return;
    stopRecorded(*locked, tunnels->get(), manager.identifier);
  }

  // Read without the lock, as a listing reads the store: a record is written
  // whole, and a provider that runs is one whose record names it.
  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override {
    if (!isVpnStoreIdentifier(manager.identifier)) return VpnConnectionStatus::disconnected;
    const auto store = openUsersStore(false);
    if (!store) {
      if (store.error().systemCode() == ENOENT) return VpnConnectionStatus::disconnected;
      return store.error();
    }
    const auto tunnels = openOwnDirectoryAt(store->directory.get(), kTunnels, store->paths.tunnels, std::nullopt);
    if (!tunnels) {
      if (tunnels.error().systemCode() == ENOENT) return VpnConnectionStatus::disconnected;
      return tunnels.error();
    }
    const auto runs = recordedProviderRuns(tunnels->get(), store->paths.tunnels, manager.identifier);
    if (!runs) return runs.error();
    if (!*runs) return VpnConnectionStatus::disconnected;
    // The provider a later start began runs beside the one still going down.
    const bool startedSince = running_ && running_->identifier == manager.identifier;
    return stopping_.stopping(manager.identifier) && !startedSince ? VpnConnectionStatus::disconnecting
                                                                   : VpnConnectionStatus::connected;
  }

  ServiceEvents events() override {
    ServiceEvents events = stopping_.events();
    if (running_) events.descriptors.push_back({running_->provider.process.get(), POLLIN});
    return events;
  }

  ServiceChanges takeEvents() override {
    ServiceChanges changes;
    std::vector<StoppingProviders::Ended> ended = stopping_.takeEnded();
    if (running_ && processEnded(running_->provider.process)) {
      // It ended by itself: nobody asked it to stop.
      const Result<std::optional<ProcessEnd>> end = reapProcess(running_->provider.process);
      const std::string how = end && *end ? describeEnd(**end) : "ended";
      changes.ended.push_back("the tunnel ended: its provider " + how);
      ended.push_back({running_->identifier, std::move(running_->provider.record)});
      running_.reset();
    }
    if (ended.empty()) return changes;
    forgetEndedRecords(ended);
    changes.changed = true;
    return changes;
  }

  // A stopping provider's grace, and 3 seconds to spare.
  std::chrono::steady_clock::duration finishingTime() const override { return kStopGrace + std::chrono::seconds(3); }

  void finishRequests(std::chrono::steady_clock::time_point deadline) override {
    stopping_.killAllBy(deadline - kKillAllowance);
    while (!stopping_.empty() && std::chrono::steady_clock::now() < deadline) {
      ServiceEvents events = stopping_.events();
      events.deadline = std::min(*events.deadline, deadline);
      awaitEvents(events);
      (void)takeEvents();
    }
  }

 private:
  // Asks the provider recorded for `identifier` in the store's directory
  // `tunnels` to stop, if it runs; a stale record is removed.
  void stopRecorded(const LockedStore& store, int tunnels, const std::string& identifier) {
    if (running_ && running_->identifier == identifier) running_.reset();
    auto running = runningProvider(tunnels, store.paths.tunnels, identifier);
    if (!running || !*running) return;
    if (!stopping_.stop(std::move(**running), identifier)) forgetProviderRecord(tunnels, identifier);
  }

  // The records of providers that have ended are removed, unless a later
  // start has replaced them.
  static void forgetEndedRecords(const std::vector<StoppingProviders::Ended>& ended) {
    const auto store = openLockedUsersStore(false);
    if (!store) return;
    const auto tunnels = openOwnDirectoryAt(store->directory.get(), kTunnels, store->paths.tunnels, std::nullopt);
    if (!tunnels) return;
    for (const StoppingProviders::Ended& provider : ended) {
      forgetProviderRecord(tunnels->get(), provider.identifier, provider.record);
    }
  }

  const std::string launcherDirectory_;
  StoppingProviders stopping_{kStopGrace};
  // The provider this service started last, while it runs and nobody asked
  // it to stop: its end by itself is told.
  struct Running {
    std::string identifier;
    RecordedProvider provider;
  };
  std::optional<Running> running_;
  std::optional<ReadStore> lastRead_;
};

}  // namespace

std::unique_ptr<VpnConfigurationService> makeLocalVpnService(std::string launcherDirectory) {
  return std::make_unique<LocalVpnService>(std::move(launcherDirectory));
}

}  // namespace quilmare
