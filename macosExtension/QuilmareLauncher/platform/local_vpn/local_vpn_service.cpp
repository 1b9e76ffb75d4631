// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/directory_lock.h"
#include "platform/file_system.h"
#include "platform/local_vpn/local_vpn_service.h"
#include "platform/local_vpn/local_vpn_store.h"
#include "platform/local_vpn/provider_process.h"
#include "platform/serial_queue.h"
#include "platform/trusted_file.h"
#include "platform/vpn_service_requests.h"

namespace quilmare {

namespace {

// How long a provider has to end after SIGTERM before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

// Where one user's store lies, derived afresh from the home directory. The
// home directory and ~/.local/state are the user's, and may be links; the
// store's own directories and files never are.
struct StorePaths {
  std::string state;
  std::string directory;
  std::string preferences;
  std::string tunnels;
};

constexpr char kPreferences[] = "preferences.json";
constexpr char kLock[] = "preferences.lock";
constexpr char kTunnels[] = "tunnels";

Result<StorePaths> storePaths() {
  const std::optional<std::string> home = knownHomeDirectory();
  if (!home) return Error("the home directory is unknown");
  // The root directory as home is "": the store is then /.local/state/….
  const std::string state = *home + "/.local/state";
  const std::string directory = state + "/quilmare-vpn";
  return StorePaths{state, directory, directory + "/" + kPreferences, directory + "/" + kTunnels};
}

// The store's directories hold credentials: private to the user. So are the
// directories made on the way to them.
constexpr unsigned kPrivateDirectoryMode = 0700;

// The store directory, made first (with ~/.local/state) when `create`; an
// error whose system code is ENOENT when it is missing and not to be made.
Result<Descriptor> openStore(const StorePaths& paths, bool create) {
  if (create) {
    if (Status made = createDirectory(paths.state, kPrivateDirectoryMode); !made) return made.error();
  }
  return openOwnDirectoryAt(AT_FDCWD, paths.directory, paths.directory,
                            create ? std::optional<unsigned>(kPrivateDirectoryMode) : std::nullopt);
}

// The store's exclusive lock, held from construction until destruction, by
// threads of this process and other processes alike.
class StoreLock {
 public:
  explicit StoreLock(Descriptor fd) : fd_(std::move(fd)) {}

 private:
  Descriptor fd_;  // its close releases the lock
};

Result<StoreLock> lockStore(int store, const StorePaths& paths) {
  auto fd = openRegularFileAt(store, kLock, paths.directory + "/" + kLock, O_RDWR | O_CREAT, Links::refuse, 0600);
  if (!fd) return fd.error();
  if (Status locked = lockExclusively(fd->get(), paths.directory + "/" + kLock); !locked) return locked.error();
  return StoreLock(std::move(*fd));
}

// The store of the user's home, made when missing, and locked: what a writer
// works in.
struct LockedStore {
  StorePaths paths;
  Descriptor directory;
  StoreLock lock;
};

Result<LockedStore> lockedStore() {
  auto paths = storePaths();
  if (!paths) return paths.error();
  auto store = openStore(*paths, true);
  if (!store) return store.error();
  auto lock = lockStore(store->get(), *paths);
  if (!lock) return lock.error();
  return LockedStore{std::move(*paths), std::move(*store), std::move(*lock)};
}

// The stored configurations; none when there is no preferences file yet.
Result<VpnStore> readStore(int store, const StorePaths& paths) {
  auto bytes = readRegularFileAt(store, kPreferences, paths.preferences, kMaxVpnStoreBytes, Links::refuse);
  if (!bytes) {
    if (bytes.error().systemCode() == ENOENT) return VpnStore();
    return bytes.error();
  }
  auto parsed = parseVpnStore(*bytes);
  if (!parsed) return Error(paths.preferences + ": " + parsed.error().description());
  return parsed;
}

// The stored configurations, read without the lock (a reader sees one whole
// file or another); none when there is no store yet.
Result<VpnStore> readStore(const StorePaths& paths) {
  auto store = openStore(paths, false);
  if (!store) {
    if (store.error().systemCode() == ENOENT) return VpnStore();
    return store.error();
  }
  return readStore(store->get(), paths);
}

// Removes the temporary files that writers of the preferences left behind,
// this version's and earlier ones'. Call it with the store locked.
void removeStaleTemporaries(int store) {
  const std::string prefix = temporaryFilePrefix(kPreferences);
  for (const std::string& name : directoryEntries(store, ".")) {
    if (name.starts_with(prefix)) (void)removeFileAt(store, name, name);
  }
}

using Configurations = std::vector<TunnelProviderManager>;

Configurations::iterator findStored(Configurations& store, const std::string& identifier) {
  return std::find_if(store.begin(), store.end(),
                      [&identifier](const TunnelProviderManager& stored) { return stored.identifier == identifier; });
}

Error notStored(const StorePaths& paths, const std::string& identifier) {
  return Error(paths.preferences + ": no configuration " + identifier + " is stored");
}

std::optional<Error> save(TunnelProviderManager& manager) {
  const auto locked = lockedStore();
  if (!locked) return locked.error();
  const StorePaths& paths = locked->paths;
  const int store = locked->directory.get();
  removeStaleTemporaries(store);
  auto stored = readStore(store, paths);
  if (!stored) return stored.error();
  Configurations& configurations = stored->configurations;
  std::string identifier = manager.identifier;
  if (identifier.empty()) {
    auto fresh = makeVpnStoreIdentifier();
    if (!fresh) return fresh.error();
    identifier = std::move(*fresh);
    configurations.push_back(manager);
    configurations.back().identifier = identifier;
  } else {
    const auto found = findStored(configurations, identifier);
    if (found == configurations.end()) return notStored(paths, identifier);
    *found = manager;
  }
  const auto bytes = formatVpnStore(*stored);
  if (!bytes) return Error(paths.preferences + ": not saved: " + bytes.error().description());
  if (Status written = replaceFileAtomicallyAt(store, kPreferences, paths.preferences, *bytes); !written) {
    return written.error();
  }
  manager.identifier = std::move(identifier);
  return std::nullopt;
}

std::optional<Error> load(TunnelProviderManager& manager) {
  if (manager.identifier.empty()) return neverSaved();
  const auto paths = storePaths();
  if (!paths) return paths.error();
  auto stored = readStore(*paths);
  if (!stored) return stored.error();
  const auto found = findStored(stored->configurations, manager.identifier);
  if (found == stored->configurations.end()) return notStored(*paths, manager.identifier);
  manager.protocolConfiguration = std::move(found->protocolConfiguration);
  manager.localizedDescription = std::move(found->localizedDescription);
  return std::nullopt;
}

// Every stored configuration; none and the error when the store cannot be read.
std::optional<std::vector<TunnelProviderManagerPtr>> loadAll(std::optional<Error>& error) {
  const auto paths = storePaths();
  auto stored = paths ? readStore(*paths) : Result<VpnStore>(paths.error());
  if (!stored) {
    error = stored.error();
    return std::nullopt;
  }
  std::vector<TunnelProviderManagerPtr> managers;
  managers.reserve(stored->configurations.size());
  for (TunnelProviderManager& configuration : stored->configurations) {
    managers.push_back(std::make_shared<TunnelProviderManager>(std::move(configuration)));
  }
  return managers;
}

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// At the end, the providers still stopping are killed this long before the
// deadline, which leaves them time to be gone and their records removed.
constexpr std::chrono::seconds kKillAllowance{1};

class LocalVpnService final : public VpnConfigurationService {
 public:
  explicit LocalVpnService(std::string launcherDirectory) : launcherDirectory_(std::move(launcherDirectory)) {}

  void saveToPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    submitRequest(store_, [manager] { return save(*manager); }, std::move(completion));
  }

  void loadFromPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    submitRequest(store_, [manager] { return load(*manager); }, std::move(completion));
  }

  void loadAllFromPreferences(LoadAllCompletion completion) override {
    submitListing(store_, loadAll, std::move(completion));
  }

  Status startVPNTunnel(const TunnelProviderManager& manager) override {
    return outcomeOf([&] { return start(manager); });
  }

  void stopVPNTunnel(const TunnelProviderManager& manager) override {
    try {
      stop(manager);
    } catch (...) {
      // A stop has no outcome to report; the record stays for the next one.
    }
  }

  Result<VpnConnectionStatus> status(const TunnelProviderManager& manager) override {
    return outcomeOf([&] { return connectionStatus(manager); });
  }

  // A stopping provider's grace, and 3 seconds to spare.
  std::chrono::steady_clock::duration finishingTime() const override { return kStopGrace + std::chrono::seconds(3); }

  void finishRequests(std::chrono::steady_clock::time_point deadline) override {
    // Stops queued from now on, also by the store's jobs, kill in time too.
    hurry_.set(deadline - kKillAllowance);
    if (store_.waitUntilIdle(deadline)) (void)stopper_.waitUntilIdle(deadline);
  }

 private:
  Status start(const TunnelProviderManager& manager) {
    if (!isVpnStoreIdentifier(manager.identifier)) return neverSaved();
    const auto locked = lockedStore();
    if (!locked) return locked.error();
    const StorePaths& paths = locked->paths;
    const int store = locked->directory.get();
    // What the provider gets is the stored entry, as a system service hands
    // its provider the saved configuration.
    auto stored = readStore(store, paths);
    if (!stored) return stored.error();
    const auto found = findStored(stored->configurations, manager.identifier);
    if (found == stored->configurations.end()) return notStored(paths, manager.identifier);
    const std::string& bundle = found->protocolConfiguration->providerBundleIdentifier;
    if (!isPlainFileName(bundle)) return Error("the provider bundle identifier is empty or not a plain file name");
    // Providers are installed beside the launcher, as extensions are in its bundle.
    const auto program = openTrustedFile(launcherDirectory_, "PlugIns/" + bundle, TrustedUse::run);
    if (!program) return program.error();
    const auto entry = formatVpnStoreEntry(*found);
    if (!entry) return entry.error();

    auto tunnels = openOwnDirectoryAt(store, kTunnels, paths.tunnels, kPrivateDirectoryMode);
    if (!tunnels) return tunnels.error();
    // One tunnel at a time, also when an earlier launcher left it running.
    for (const std::string& identifier : recordedTunnels(tunnels->get())) {
      stopProvider(tunnels->get(), paths, identifier);
    }
    return startProvider(*program, *entry, tunnels->get(), paths.tunnels, manager.identifier);
  }

  void stop(const TunnelProviderManager& manager) {
    if (!isVpnStoreIdentifier(manager.identifier)) return;
    const auto paths = storePaths();
    if (!paths) return;
    // No tunnel: nothing to stop, and no store to create.
    const auto store = openStore(*paths, false);
    if (!store) return;
    const auto tunnels = openOwnDirectoryAt(store->get(), kTunnels, paths->tunnels, std::nullopt);
    if (!tunnels) return;
    if (!existsAt(tunnels->get(), manager.identifier + ".json")) return;
    const auto lock = lockStore(store->get(), *paths);
    if (!lock) return;
    stopProvider(tunnels->get(), *paths, manager.identifier);
  }

  // Read without the lock, as a listing reads the store: a record is written
  // whole, and a provider that runs is one whose record names it.
  Result<VpnConnectionStatus> connectionStatus(const TunnelProviderManager& manager) const {
    if (!isVpnStoreIdentifier(manager.identifier)) return VpnConnectionStatus::disconnected;
    const auto paths = storePaths();
    if (!paths) return paths.error();
    const auto store = openStore(*paths, false);
    if (!store) {
      if (store.error().systemCode() == ENOENT) return VpnConnectionStatus::disconnected;
      return store.error();
    }
    const auto tunnels = openOwnDirectoryAt(store->get(), kTunnels, paths->tunnels, std::nullopt);
    if (!tunnels) {
      if (tunnels.error().systemCode() == ENOENT) return VpnConnectionStatus::disconnected;
      return tunnels.error();
    }
    const auto runs = recordedProviderRuns(tunnels->get(), paths->tunnels, manager.identifier);
    if (!runs) return runs.error();
    if (!*runs) return VpnConnectionStatus::disconnected;
    const std::lock_guard lock(stoppingMutex_);
    return stopping_.contains(manager.identifier) ? VpnConnectionStatus::disconnecting
                                                  : VpnConnectionStatus::connected;
  }

  // Marks a provider as stopping from its SIGTERM until it is destroyed,
  // when the provider has ended or its stop was dropped.
  class StoppingMark {
   public:
    StoppingMark(LocalVpnService& service, std::string identifier)
        : service_(service), identifier_(std::move(identifier)) {
      const std::lock_guard lock(service_.stoppingMutex_);
      ++service_.stopping_[identifier_];
    }
    StoppingMark(const StoppingMark&) = delete;
    StoppingMark& operator=(const StoppingMark&) = delete;
    ~StoppingMark() {
      const std::lock_guard lock(service_.stoppingMutex_);
      const auto entry = service_.stopping_.find(identifier_);
      if (--entry->second == 0) service_.stopping_.erase(entry);
    }

   private:
    LocalVpnService& service_;
    const std::string identifier_;
  };

  // SIGTERM now; the SIGKILL that may follow, and the removal of the record
  // once the provider is gone, wait on a thread of their own, so that neither
  // the caller nor the store's jobs wait for them.
  void stopProvider(int tunnels, const StorePaths& paths, const std::string& identifier) {
    auto stopping = stopRecordedProvider(tunnels, paths.tunnels, identifier);
    if (!stopping) return;
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    auto process = std::make_shared<StoppingProvider>(std::move(*stopping));
    auto mark = std::make_shared<StoppingMark>(*this, identifier);
    const auto finish = [this, process, mark, deadline, paths, identifier] {
      if (process->finish(deadline, hurry_)) forgetStopped(paths, identifier, process->record());
    };
    // Without a thread to wait on, the stop waits here instead.
    if (!stopper_.submit(finish)) finish();
  }

  static void forgetStopped(const StorePaths& paths, const std::string& identifier, const std::string& record) {
    const auto store = openStore(paths, false);
    if (!store) return;
    const auto tunnels = openOwnDirectoryAt(store->get(), kTunnels, paths.tunnels, std::nullopt);
    if (!tunnels) return;
    const auto lock = lockStore(store->get(), paths);
    if (!lock) return;
    forgetRecord(tunnels->get(), identifier, record);
  }

  const std::string launcherDirectory_;
  StopHurry hurry_;
  // The providers asked to stop that have not ended yet, each with how many
  // stops wait for it.
  mutable std::mutex stoppingMutex_;
  std::map<std::string, int> stopping_;
  // Destroyed in reverse order: the store's jobs, which may start and stop
  // tunnels from their completions, end before the stopper does.
  SerialQueue stopper_;
  SerialQueue store_;
};

}  // namespace

std::unique_ptr<VpnConfigurationService> makeLocalVpnService(std::string launcherDirectory) {
  return std::make_unique<LocalVpnService>(std::move(launcherDirectory));
}

}  // namespace quilmare
