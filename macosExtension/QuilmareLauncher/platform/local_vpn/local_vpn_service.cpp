#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/local_vpn/local_vpn_service.h"
#include "platform/local_vpn/local_vpn_store.h"
#include "platform/local_vpn/provider_process.h"

namespace quilmare {

namespace {

// How long a provider has to end after SIGTERM before it is killed.
constexpr std::chrono::seconds kStopGrace{5};

// Jobs run one after another on a thread of their own, made when the first
// job comes. Destruction runs what is queued (and what those jobs queue), then
// ends the thread.
class SerialQueue {
 public:
  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  ~SerialQueue() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          // No thread to be had now: the job waits for the next submit to
          // try again.
        }
      }
    }
    wake_.notify_one();
  }

  // Waits until no job is queued or running, or `deadline` has come; whether
  // the queue is idle.
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return jobs_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool closing_ = false;
  std::thread thread_;
};

// Where one user's store lies, derived afresh from the home directory.
struct StorePaths {
  std::string directory;
  std::string preferences;
  std::string lock;
  std::string tunnels;

  std::string log(const std::string& identifier) const { return tunnels + "/" + identifier + ".log"; }
  std::string record(const std::string& identifier) const { return tunnels + "/" + identifier + ".json"; }
};

Result<StorePaths> storePaths() {
  const std::string home = homeDirectory();
  if (home.empty()) return Error("the home directory is unknown");
  const std::string directory = home + "/.local/state/quilmare-vpn";
  return StorePaths{directory, directory + "/preferences.json", directory + "/preferences.lock",
                    directory + "/tunnels"};
}

// The store's directories hold credentials: private to the user.
constexpr unsigned kPrivateDirectoryMode = 0700;

// The store's exclusive lock, held from construction until destruction, by
// threads of this process and other processes alike.
class StoreLock {
 public:
  explicit StoreLock(int fd) : fd_(fd) {}
  StoreLock(StoreLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }

 private:
  int fd_;
};

// Creates the store directory when it is missing and takes the store's lock.
Result<StoreLock> lockStore(const StorePaths& paths) {
  const std::string parent = paths.directory.substr(0, paths.directory.rfind('/'));
  if (Status created = createDirectory(parent); !created) return created.error();
  if (Status created = createDirectory(paths.directory, kPrivateDirectoryMode); !created) return created.error();
  int fd;
  do {
    fd = open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", paths.lock, errno);
  StoreLock lock(fd);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return systemError("flock", paths.lock, errno);
  }
  return lock;
}

// The stored configurations; none when there is no preferences file yet.
Result<std::vector<TunnelProviderManager>> readStore(const StorePaths& paths) {
  const auto bytes = readFile(paths.preferences);
  if (!bytes) {
    if (bytes.error().systemCode() == ENOENT) return std::vector<TunnelProviderManager>{};
    return bytes.error();
  }
  auto configurations = parseVpnStore(*bytes);
  if (!configurations) return Error(paths.preferences + ": " + configurations.error().description());
  return configurations;
}

using Store = std::vector<TunnelProviderManager>;

Store::iterator findStored(Store& store, const std::string& identifier) {
  return std::find_if(store.begin(), store.end(),
                      [&identifier](const TunnelProviderManager& stored) { return stored.identifier == identifier; });
}

Error notStored(const StorePaths& paths, const std::string& identifier) {
  return Error(paths.preferences + ": no configuration " + identifier + " is stored");
}

Error neverSaved() { return Error("the configuration has never been saved"); }

std::optional<Error> save(TunnelProviderManager& manager) {
  const auto paths = storePaths();
  if (!paths) return paths.error();
  const auto lock = lockStore(*paths);
  if (!lock) return lock.error();
  auto store = readStore(*paths);
  if (!store) return store.error();
  std::string identifier = manager.identifier;
  if (identifier.empty()) {
    auto fresh = makeVpnStoreIdentifier();
    if (!fresh) return fresh.error();
    identifier = std::move(*fresh);
    store->push_back(manager);
    store->back().identifier = identifier;
  } else {
    const auto stored = findStored(*store, identifier);
    if (stored == store->end()) return notStored(*paths, identifier);
    *stored = manager;
  }
  const auto bytes = formatVpnStore(*store);
  if (!bytes) return Error(paths->preferences + ": not saved: " + bytes.error().description());
  if (Status written = replaceFileAtomically(paths->preferences, *bytes); !written) return written.error();
  manager.identifier = std::move(identifier);
  return std::nullopt;
}

std::optional<Error> load(TunnelProviderManager& manager) {
  if (manager.identifier.empty()) return neverSaved();
  const auto paths = storePaths();
  if (!paths) return paths.error();
  auto store = readStore(*paths);
  if (!store) return store.error();
  const auto stored = findStored(*store, manager.identifier);
  if (stored == store->end()) return notStored(*paths, manager.identifier);
  manager.protocolConfiguration = std::move(stored->protocolConfiguration);
  manager.localizedDescription = std::move(stored->localizedDescription);
  return std::nullopt;
}

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Status checkExecutable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error(path + ": not a regular file");
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return systemError("access", path, errno);
  return {};
}

// Every record of a provider in the tunnels directory.
std::vector<std::string> providerRecords(const StorePaths& paths) {
  std::vector<std::string> records;
  std::error_code error;
  for (std::filesystem::directory_iterator it(paths.tunnels, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".json") records.push_back(it->path().string());
  }
  return records;
}

class LocalVpnService final : public VpnConfigurationService {
 public:
  explicit LocalVpnService(std::string providersDirectory) : providersDirectory_(std::move(providersDirectory)) {}

  void saveToPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    store_.submit([manager = std::move(manager), completion = std::move(completion)] { completion(save(*manager)); });
  }

  void loadFromPreferences(TunnelProviderManagerPtr manager, Completion completion) override {
    store_.submit([manager = std::move(manager), completion = std::move(completion)] { completion(load(*manager)); });
  }

  void loadAllFromPreferences(LoadAllCompletion completion) override {
    store_.submit([completion = std::move(completion)] {
      const auto paths = storePaths();
      if (!paths) return completion(std::nullopt, paths.error());
      auto store = readStore(*paths);
      if (!store) return completion(std::nullopt, store.error());
      std::vector<TunnelProviderManagerPtr> managers;
      managers.reserve(store->size());
      for (TunnelProviderManager& stored : *store) {
        managers.push_back(std::make_shared<TunnelProviderManager>(std::move(stored)));
      }
      completion(std::move(managers), std::nullopt);
    });
  }

  Status startVPNTunnel(const TunnelProviderManager& manager) override {
    if (!isVpnStoreIdentifier(manager.identifier)) return neverSaved();
    const auto paths = storePaths();
    if (!paths) return paths.error();
    const auto lock = lockStore(*paths);
    if (!lock) return lock.error();
    // What the provider gets is the stored entry, as a system service hands
    // its provider the saved configuration.
    auto store = readStore(*paths);
    if (!store) return store.error();
    const auto stored = findStored(*store, manager.identifier);
    if (stored == store->end()) return notStored(*paths, manager.identifier);
    const std::string& bundle = stored->protocolConfiguration->providerBundleIdentifier;
    if (!isPlainFileName(bundle)) return Error("the provider bundle identifier is empty or not a plain file name");
    const std::string executable = providersDirectory_ + "/" + bundle;
    if (Status usable = checkExecutable(executable); !usable) return usable;
    const auto entry = formatVpnStoreEntry(*stored);
    if (!entry) return entry.error();

    // One tunnel at a time.
    for (const std::string& record : providerRecords(*paths)) stopProvider(record);
    if (Status created = createDirectory(paths->tunnels, kPrivateDirectoryMode); !created) return created;
    return startProvider(executable, *entry, paths->log(manager.identifier), paths->record(manager.identifier));
  }

  void stopVPNTunnel(const TunnelProviderManager& manager) override {
    if (!isVpnStoreIdentifier(manager.identifier)) return;
    const auto paths = storePaths();
    if (!paths) return;
    const std::string record = paths->record(manager.identifier);
    struct stat st {};
    if (lstat(record.c_str(), &st) != 0) return;  // no tunnel: nothing to stop, no store to create
    const auto lock = lockStore(*paths);
    if (!lock) return;
    stopProvider(record);
  }

  void finishRequests(std::chrono::steady_clock::time_point deadline) override {
    // The store's jobs first: they may hand stops to the stopper.
    if (store_.waitUntilIdle(deadline)) (void)stopper_.waitUntilIdle(deadline);
  }

 private:
  // SIGTERM now; the SIGKILL that may follow waits on a thread of its own, so
  // that neither the caller nor the store's jobs wait for it.
  void stopProvider(const std::string& record) {
    auto stopping = stopRecordedProvider(record);
    if (!stopping) return;
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    auto process = std::make_shared<StoppingProvider>(std::move(*stopping));
    stopper_.submit([process, deadline] { process->finish(deadline); });
  }

  const std::string providersDirectory_;
  // Destroyed in reverse order: the store's jobs, which may start and stop
  // tunnels from their completions, end before the stopper does.
  SerialQueue stopper_;
  SerialQueue store_;
};

}  // namespace

std::unique_ptr<VpnConfigurationService> makeLocalVpnService(std::string providersDirectory) {
  return std::make_unique<LocalVpnService>(std::move(providersDirectory));
}

}  // namespace quilmare
