// SPDX-License-Identifier: Apache-2.0
// The local VPN configuration service for real: its store in a temporary
// home, providers run as real detached processes.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/kernel_sigaction.h"
#include "platform/local_vpn/local_vpn_store.h"
#include "platform/local_vpn/local_vpn_service.h"
#include "platform/wakeup.h"
#include "test_support.h"
#include "tunnel/app_identity.h"
#include "tunnel/tunnel_status.h"

// Drives the service against a real file system and real processes. The fixture gives it a
// temporary home, where its store then lies, and a temporary launcher directory whose PlugIns
// holds the providers. A typical tunnel test saves a configuration, starts it, reads the
// provider's pid from the record and its output from the log, then stops it. The record of a
// stopped provider goes when the service takes its events, so tests that wait for that serve it
// with eventuallyServing or finishRequests; test::eventually takes no events. Some tests fork to
// play another launcher.
extern char** environ;

namespace quilmare {
namespace {

using test::fs::path;
using test::kStubbornProvider;
namespace fs = test::fs;

// Stands in the settings so that tests can search messages and logs for it: it belongs in the
// store and in the provider's input, and in no error text.
constexpr char kSecret[] = "s3cr3t-credential";
// Also the file name of the provider in PlugIns, so a program installed under this name is what
// the default configuration starts.
constexpr char kBundle[] = "com.quilmare.test.PacketTunnel";

using TunnelProviderManagerPtr = std::shared_ptr<TunnelProviderManager>;

// The identifier stays empty until a save assigns one. The settings mix text, an integer and a
// boolean so that a round trip shows the types kept apart, and three of them contain kSecret.
TunnelProviderManagerPtr newConfiguration(std::optional<std::string> description = "Quilmare",
                                          std::string bundle = kBundle) {
  auto manager = std::make_shared<TunnelProviderManager>();
  manager->localizedDescription = std::move(description);
  manager->protocolConfiguration = TunnelProviderProtocol{
      std::move(bundle),
      {{"address", std::string("vpn.example.net")},
       {"port", std::int64_t{443}},
       {"uuid", std::string(kSecret)},
       {"publicKey", std::string(kSecret) + "-key"},
       {"shortId", std::string(kSecret) + "-id"},
       {"allowInsecure", false}},
      "vpn.example.net"};
  return manager;
}

Status save(VpnConfigurationService& service, const TunnelProviderManagerPtr& manager) {
  return service.saveToPreferences(*manager);
}

Status load(VpnConfigurationService& service, const TunnelProviderManagerPtr& manager) {
  return service.loadFromPreferences(*manager);
}

// The configurations listed, if there was a list, and the error of the
// listing or of what the list lacks.
using LoadAllOutcome = std::pair<std::optional<std::vector<TunnelProviderManagerPtr>>, Status>;

// An empty list and no list are different outcomes: a store that does not exist gives the first,
// one that cannot be read gives nullopt and its error.
LoadAllOutcome loadAll(VpnConfigurationService& service) {
  Result<VpnConfigurationList> listed = service.loadAllFromPreferences();
  if (!listed) return {std::nullopt, listed.error()};
  std::vector<TunnelProviderManagerPtr> managers;
  for (TunnelProviderManager& manager : listed->configurations) {
    managers.push_back(std::make_shared<TunnelProviderManager>(std::move(manager)));
  }
  return {std::move(managers), listed->complete};
}

// Whether `done` comes to hold within `limit` while `service` takes its
// events as the tunnel worker would between requests: a stopping provider
// is killed when its grace is up, its record removed once it has ended.
bool eventuallyServing(VpnConfigurationService& service, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Events are taken and `done` is asked before the clock is looked at, so the condition gets a
  // last try once the limit has passed.
  for (;;) {
    (void)service.takeEvents();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    ServiceEvents events = service.events();
    // Sleeps 10 ms at most, since `done` may wait for something that no descriptor announces, such
    // as a line in a log. An earlier deadline of the service's own still counts.
    const auto soon = std::min(end, now + std::chrono::milliseconds(10));
    events.deadline = events.deadline ? std::min(*events.deadline, soon) : soon;
    awaitEvents(events);
  }
}

// Fields of /proc/<pid>/stat, numbered as proc(5) numbers them from 3 (state)
// on; empty when there is no such process.
std::vector<std::string> statFields(pid_t pid) {
  const std::string stat = test::readText("/proc/" + std::to_string(pid) + "/stat");
  std::vector<std::string> fields;
  // The command name in parentheses may itself hold spaces and parentheses, so the split starts
  // after the last one: in "42 (a) b) S 1" the state S lies two characters past it.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  // Three placeholders make the indexes match the numbers of proc(5): 3 is the state, 4 the
  // parent, 6 the session and 22 the start time.
  fields = {"", "", ""};
  for (std::size_t at = close + 2; at < stat.size();) {
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// A zombie counts as gone, as it has ended and only waits to be reaped. The size is tested first
// because the fields are empty when there is no such process.
bool isGone(pid_t pid) {
  const auto fields = statFields(pid);
  return fields.size() < 4 || fields[3] == "Z";
}

// A `sleep` of this test's, standing for a process that a record may name:
// in a session of its own or not, with QUILMARE_TUNNEL_ID=`tunnelId` in its
// environment or none, as `user` or this process's user.
pid_t startBystander(bool ownSession, std::optional<std::string> tunnelId, std::optional<uid_t> user = {}) {
  // The strings and arrays are made before the fork, which leaves the child little to do but
  // execve; they are writable because execve takes pointers to plain char.
  std::string entry = tunnelId ? "QUILMARE_TUNNEL_ID=" + *tunnelId : "UNRELATED=1";
  char sleepPath[] = "/bin/sleep";
  char sleepTime[] = "1000";
  char* argv[] = {sleepPath, sleepTime, nullptr};
  char* envp[] = {entry.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // A step that fails ends in _exit, since returning would let a second copy of the test program
    // run on.
    if (ownSession && setsid() < 0) _exit(126);
    if (user && setuid(*user) != 0) _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  return pid;
}

// Kills a bystander of this test; whether SIGKILL was what ended it, so
// that no SIGTERM came before.
bool killedOnlyNow(pid_t pid) {
  // An earlier SIGTERM would have ended the sleep already. A signal sent to a zombie changes
  // nothing, so waitpid would then tell SIGTERM and not SIGKILL.
  kill(pid, SIGKILL);
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Can be streamed for a success too, as error() is asked only after a failure.
std::string reasonOf(const Status& status) { return status ? "no error" : status.error().description(); }

class LocalVpnServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    setenv("HOME", home_.path().c_str(), 1);
    test::makeInstallationDirectory(providers());
  }
  // A HOME that was not set is removed again, not left empty, so later tests find the environment
  // as it was.
  void TearDown() override {
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  path providers() const { return launcher_.path() / "PlugIns"; }
  // Spelled out here and not taken from the service, so that a store that moves makes the tests
  // fail instead of following along.
  path store() const { return home_.path() / ".local/state/quilmare-vpn"; }
  path preferences() const { return store() / "preferences.json"; }
  // Named by the identifier, so the configuration has to be saved first; before that the name
  // would be just ".json".
  path record(const TunnelProviderManager& manager) const {
    return store() / "tunnels" / (manager.identifier + ".json");
  }
  path log(const TunnelProviderManager& manager) const { return store() / "tunnels" / (manager.identifier + ".log"); }

  // The script's first line has to name its interpreter: execve refuses a text file without one,
  // as the "not-a-program" case below shows.
  void installProvider(const std::string& name, const std::string& script) const {
    const path file = providers() / name;
    test::writeText(file, script);
    fs::permissions(file, fs::perms::owner_all);
  }
  void installDemoProvider() const {
    fs::copy_file(QUILMARE_DEMO_PROVIDER_BINARY, providers() / kBundle);
  }

  // The pid that the tunnel record of `manager` names.
  pid_t recordedPid(const TunnelProviderManager& manager) const {
    // parse and at throw for a record that is malformed or names no pid, which fails the test.
    return nlohmann::json::parse(test::readText(record(manager))).at("pid").get<pid_t>();
  }

  // Starts the tunnel of `manager`, whose provider is kStubbornProvider, and
  // gives its provider's pid once it says it runs; 0 when it was not started.
  pid_t startedStubborn(const TunnelProviderManager& manager) {
    const Status started = service_->startVPNTunnel(manager);
    EXPECT_TRUE(started) << reasonOf(started);
    if (!started) return 0;
    // The script has to be under way before its pid is handed on: a SIGTERM that came too early
    // could end it like any other process, and the tests need one that holds on.
    EXPECT_TRUE(test::eventually([&] { return test::readText(log(manager)).find("running") != std::string::npos; }));
    return recordedPid(manager);
  }

  // A failed save is reported but the configuration is still returned, since ASSERT cannot be used
  // in a function with a result; its identifier is then empty.
  TunnelProviderManagerPtr savedConfiguration(std::optional<std::string> description = "Quilmare",
                                              std::string bundle = kBundle) {
    auto manager = newConfiguration(std::move(description), std::move(bundle));
    const Status saved = save(*service_, manager);
    EXPECT_TRUE(saved) << saved.error().description();
    return manager;
  }

  test::TempDir home_;
  // The launcher's directory, with the providers in PlugIns/.
  test::TempDir launcher_;
  // Declared after launcher_, whose path the initializer reads. It is built before SetUp changes
  // HOME, which does not matter: the service keeps only the launcher directory and works out the
  // store's path at each request.
  std::unique_ptr<VpnConfigurationService> service_ = makeLocalVpnService(launcher_.path().string());

 private:
  std::optional<std::string> savedHome_;
};

// --- The store -------------------------------------------------------------

TEST_F(LocalVpnServiceTest, SavedConfigurationsOutliveTheServiceInTheOrderSaved) {
  // The one without a description checks that "none" comes back as none and not as an empty text.
  const std::vector<TunnelProviderManagerPtr> saved = {savedConfiguration("Quilmare"), savedConfiguration(std::nullopt),
                                                       savedConfiguration("Other")};
  // A second service reads the list, so nothing in it can come from what the first one kept in
  // memory.
  service_.reset();

  const auto [list, listed] = loadAll(*makeLocalVpnService(launcher_.path().string()));
  ASSERT_TRUE(listed) << listed.error().description();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), saved.size());
  // A new configuration is appended to the stored list, so entry i of the listing is the one saved
  // as number i.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const TunnelProviderManager& stored = *(*list)[i];
    EXPECT_TRUE(isVpnStoreIdentifier(saved[i]->identifier)) << saved[i]->identifier;
    EXPECT_EQ(stored.identifier, saved[i]->identifier);
    EXPECT_EQ(stored.localizedDescription, saved[i]->localizedDescription);
    ASSERT_TRUE(stored.protocolConfiguration);
    EXPECT_EQ(stored.protocolConfiguration->providerBundleIdentifier, kBundle);
    EXPECT_EQ(stored.protocolConfiguration->serverAddress, "vpn.example.net");
    EXPECT_EQ(stored.protocolConfiguration->providerConfiguration,
              saved[i]->protocolConfiguration->providerConfiguration);
  }
  // The settings hold credentials.
  EXPECT_EQ(fs::status(store()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(preferences()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// With an identifier set, saveToPreferences overwrites the entry found under it in place. The
// entry therefore keeps its position ahead of `second`, the list stays at two, and a description
// that was cleared is cleared in the store as well.
TEST_F(LocalVpnServiceTest, SavingASavedConfigurationReplacesItsOwnEntry) {
  const auto first = savedConfiguration();
  const auto second = savedConfiguration();
  const std::string identifier = first->identifier;
  first->protocolConfiguration->serverAddress = "changed.example.net";
  first->localizedDescription.reset();
  ASSERT_TRUE(save(*service_, first));
  EXPECT_EQ(first->identifier, identifier);

  const auto [list, listed] = loadAll(*service_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->identifier, identifier);
  EXPECT_EQ((*list)[0]->protocolConfiguration->serverAddress, "changed.example.net");
  EXPECT_FALSE((*list)[0]->localizedDescription);
  EXPECT_EQ((*list)[1]->identifier, second->identifier);
}

// `copy` has nothing but the identifier: the service finds the entry by it and fills in the
// description and the settings.
TEST_F(LocalVpnServiceTest, LoadBringsTheObjectUpToDateWithItsEntry) {
  const auto saved = savedConfiguration();
  auto copy = std::make_shared<TunnelProviderManager>();
  copy->identifier = saved->identifier;
  ASSERT_TRUE(load(*service_, copy));
  EXPECT_EQ(copy->localizedDescription, "Quilmare");
  ASSERT_TRUE(copy->protocolConfiguration);
  EXPECT_EQ(copy->protocolConfiguration->providerConfiguration, saved->protocolConfiguration->providerConfiguration);
}

// There are two ways of having no entry. An empty identifier is turned away before the store is
// opened; one that the store lacks is named in the error, together with the preferences file.
TEST_F(LocalVpnServiceTest, AConfigurationThatIsNotStoredCannotBeLoadedOrSavedAgain) {
  EXPECT_EQ(reasonOf(load(*service_, newConfiguration())), "the configuration has never been saved");
  const auto kept = savedConfiguration();
  const auto removed = savedConfiguration();
  // Another tool takes an entry away.
  test::writeText(preferences(), *formatVpnStore(VpnStore({*kept})));
  // The save is refused too and does not add the entry back: only an empty identifier makes a new
  // one.
  for (const Status& status : {load(*service_, removed), save(*service_, removed)}) {
    ASSERT_FALSE(status);
    const std::string reason = status.error().description();
    EXPECT_NE(reason.find(preferences().string()), std::string::npos) << reason;
    EXPECT_NE(reason.find(removed->identifier), std::string::npos) << reason;
  }
  const auto [list, listed] = loadAll(*service_);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

// Listing opens the store without making it and takes ENOENT for an empty list, so it leaves no
// directory behind.
TEST_F(LocalVpnServiceTest, NoStoreYetIsAnEmptyListWithoutError) {
  const auto [list, listed] = loadAll(*service_);
  EXPECT_TRUE(listed) << reasonOf(listed);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(fs::exists(store()));
}

// Each save reads the whole list, adds one entry and writes the whole list. Without the lock held
// from the reading to the writing, one process would overwrite another's entry and the final count
// would fall below 4 * 25 = 100.
TEST_F(LocalVpnServiceTest, ConcurrentSavesFromSeveralProcessesAreAllStored) {
  constexpr int kProcesses = 4;
  constexpr int kSavesEach = 25;
  // Forked before this process has any thread of a service.
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto service = makeLocalVpnService(launcher_.path().string());
      bool allSaved = true;
      // The save stands left of the &&, so the later ones are still made after a failure.
      for (int i = 0; i < kSavesEach; ++i) allSaved = save(*service, newConfiguration()) && allSaved;
      // Without this exit the child would go on with the loop and fork children of its own.
      _exit(allSaved ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto [list, listed] = loadAll(*service_);
  ASSERT_TRUE(list) << reasonOf(listed);
  std::set<std::string> identifiers;
  // A set, so that an identifier given out twice lowers the count as a lost save does.
  for (const auto& manager : *list) identifiers.insert(manager->identifier);
  EXPECT_EQ(identifiers.size(), std::size_t{kProcesses * kSavesEach});
}

TEST_F(LocalVpnServiceTest, AnInvalidStoreIsReportedAndLeftExactlyAsItWas) {
  const std::string secret = kSecret;
  // An empty file, a text cut short, an entry without its identifier, a byte that is not UTF-8,
  // and brackets nested 100000 deep, which could exhaust the stack of a recursive parser. Three of
  // them hold the secret, so a message that quoted the text would show it.
  const std::vector<std::string> contents = {
      "",
      "{\"configurations\": [{\"identifier\": \"" + secret,
      "{\"configurations\": [{\"uuid\": \"" + secret + "\"}]}",
      "{\"configurations\": \"" + secret + "\xFF\"}",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  // Saved while the store is still valid: load and start need an identifier to get as far as
  // reading the file.
  const auto saved = savedConfiguration();
  for (const std::string& content : contents) {
    test::writeText(preferences(), content);
    const Status savedAgain = save(*service_, newConfiguration());
    const Status loaded = load(*service_, saved);
    const auto [list, listed] = loadAll(*service_);
    const Status started = service_->startVPNTunnel(*saved);
    EXPECT_FALSE(list);
    for (const Status& status : {savedAgain, loaded, listed, started}) {
      ASSERT_FALSE(status);
      const std::string reason = status.error().description();
      EXPECT_NE(reason.find(preferences().string() + ": not a valid store"), std::string::npos) << reason;
      EXPECT_EQ(reason.find(kSecret), std::string::npos) << reason;
    }
    // A save that took an unreadable store for an empty one would have replaced it here, and its
    // configurations would be lost.
    EXPECT_EQ(test::readText(preferences()), content);
  }
}

TEST_F(LocalVpnServiceTest, AStoreThatIsNotWhatItSeemsIsReportedWithItsPathAndLeftAlone) {
  const path elsewhere = home_.path() / "elsewhere";
  const path lock = store() / "preferences.lock";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
    bool readsFail;  // reading takes no lock
  };
  const std::vector<Case> cases = {
      {"a file where the state directory belongs",
       [this] {
         fs::remove_all(home_.path() / ".local/state");
         test::writeText(home_.path() / ".local/state", "");
       },
       (home_.path() / ".local/state").string() + "): ", true},
      {"a directory where the preferences file belongs", [this] { fs::create_directories(preferences()); },
       preferences().string() + ": not a regular file", true},
      // A FIFO would block whoever opens it, with the store locked.
      {"a FIFO where the preferences file belongs",
       [this] { ASSERT_EQ(mkfifo(preferences().c_str(), 0600), 0); }, preferences().string() + ": not a regular file",
       true},
      {"a FIFO where the lock belongs", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
       lock.string() + ": not a regular file", false},
      {"the preferences file linked to /dev/zero", [this] { fs::create_symlink("/dev/zero", preferences()); },
       preferences().string() + ": a symbolic link", true},
      {"the preferences file linked to a store elsewhere",
       [&] {
         test::writeText(elsewhere / "preferences.json", R"({"configurations": []})");
         fs::create_symlink(elsewhere / "preferences.json", preferences());
       },
       preferences().string() + ": a symbolic link", true},
      {"the lock linked to a missing file elsewhere", [&] { fs::create_symlink(elsewhere / "created", lock); },
       lock.string() + ": a symbolic link", false},
      {"the store directory linked to another directory",
       [&] {
         fs::remove(store());
         fs::create_directory_symlink(elsewhere, store());
       },
       store().string() + ": a symbolic link", true},
      {"a preferences file larger than a store can be",
       [this] {
         test::writeText(preferences(), "");
         // Only the length is set, to one byte over the bound, so the 16 MiB need not be written
         // out.
         fs::resize_file(preferences(), kMaxVpnStoreBytes + 1);
       },
       preferences().string() + ": larger than 16777216 bytes", true},
  };
  for (const Case& c : cases) {
    // The tree is rebuilt for each case, because a case may have put a file in place of the state
    // directory or a link in place of the store.
    fs::remove_all(home_.path() / ".local");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(store());
    c.arrange();
    const Status saved = save(*service_, newConfiguration());
    ASSERT_FALSE(saved) << c.name;
    EXPECT_NE(saved.error().description().find(c.reason), std::string::npos)
        << c.name << ": " << saved.error().description();
    const auto [list, listed] = loadAll(*service_);
    // In the two cases about the lock there is no preferences file, so the listing is empty and
    // succeeds while the save fails.
    EXPECT_EQ(!list, c.readsFail) << c.name;
    EXPECT_EQ(!listed, c.readsFail) << c.name;
    // Nothing was written through a link.
    EXPECT_FALSE(fs::exists(elsewhere / "created")) << c.name;
    // A save that followed the linked store directory would have made its lock file there.
    EXPECT_FALSE(fs::exists(elsewhere / "preferences.lock")) << c.name;
    if (fs::exists(elsewhere / "preferences.json")) {
      EXPECT_EQ(test::readText(elsewhere / "preferences.json"), R"({"configurations": []})") << c.name;
    }
  }
}

TEST_F(LocalVpnServiceTest, ASaveRemovesTheTemporariesThatEarlierWritersLeft) {
  fs::create_directories(store());
  // The last name ends where the prefix does, so the prefix alone decides. saveToPreferences
  // removes these once it holds the lock, when no other save can be at work on a temporary of its
  // own.
  const std::vector<std::string> stale = {"preferences.json.tmp-Ab3xYz", "preferences.json.tmp-000000",
                                          "preferences.json.tmp-"};
  for (const std::string& name : stale) test::writeText(store() / name, kSecret);
  test::writeText(store() / "notes.txt", "the user's");
  savedConfiguration();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(store())) names.insert(entry.path().filename().string());
  // The lock file was made by the save and stays for the next one.
  EXPECT_EQ(names, (std::set<std::string>{"preferences.json", "preferences.lock", "notes.txt"}));
}

TEST_F(LocalVpnServiceTest, TheStoreIsUnderTheRootDirectoryWhenThatIsHome) {
  // Read only: nothing may be made under the real "/". An unknown home would
  // be an error.
  setenv("HOME", "/", 1);
  // If the machine has such a store, its content is not this test's to judge, and the result goes
  // unchecked.
  const bool exists = fs::exists("/.local/state/quilmare-vpn/preferences.json");
  const auto [list, listed] = loadAll(*service_);
  if (!exists) {
    EXPECT_TRUE(listed) << reasonOf(listed);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
  }
}

// --- Tunnels ---------------------------------------------------------------

TEST_F(LocalVpnServiceTest, StartIsRefusedForAMissingOrUnsafeProvider) {
  fs::create_directories(providers() / "a-directory");
  installProvider("not-executable", "#!/bin/sh\n");
  // installProvider made it executable; without that bit the file fails for this reason and no
  // other.
  fs::permissions(providers() / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  installProvider("not-a-program", "no interpreter line\n");
  // Each name below that holds "/" would find a runnable provider if it were
  // taken as a path.
  installProvider("runnable", "#!/bin/sh\nexec sleep 1000\n");
  fs::create_directories(providers() / "sub");
  installProvider("sub/runnable", "#!/bin/sh\nexec sleep 1000\n");

  struct Case {
    std::string bundle;
    std::string reason;
  };
  // The first seven names are refused before anything is looked up. The one with a NUL byte is
  // built with its length, 10, because the text would otherwise end at "runnable", which exists
  // and would start. The last four names pass that test and fail later, in opening, in the check
  // for permission or in execve.
  const std::vector<Case> cases = {
      {"", "not a plain file name"},
      {".", "not a plain file name"},
      {"..", "not a plain file name"},
      {"sub/runnable", "not a plain file name"},
      {"../PlugIns/runnable", "not a plain file name"},
      {"/bin/sh", "not a plain file name"},
      {std::string("runnable\0x", 10), "not a plain file name"},
      {"missing", "open(" + (providers() / "missing").string() + "): No such file or directory"},
      {"a-directory", (providers() / "a-directory").string() + ": not a regular file"},
      {"not-executable", "access(" + (providers() / "not-executable").string() + "): Permission denied"},
      {"not-a-program", "execve(" + (providers() / "not-a-program").string() + "): Exec format error"},
  };
  const auto unsaved = newConfiguration();
  EXPECT_EQ(reasonOf(service_->startVPNTunnel(*unsaved)), "the configuration has never been saved");
  for (const Case& c : cases) {
    const auto manager = savedConfiguration("Quilmare", c.bundle);
    const Status started = service_->startVPNTunnel(*manager);
    ASSERT_FALSE(started) << c.bundle;
    EXPECT_NE(started.error().description().find(c.reason), std::string::npos)
        << c.bundle << ": " << started.error().description();
    EXPECT_EQ(started.error().description().find(kSecret), std::string::npos);
    // Even a start that fails as late as execve leaves no record, which would name a process that
    // never became a provider.
    EXPECT_FALSE(fs::exists(record(*manager))) << c.bundle;
  }
}

TEST_F(LocalVpnServiceTest, AProviderGetsTheStoredEntryTheEnvironmentAndAClearSignalState) {
  // Each shows what it was given, then ends by itself. The signal state is
  // read by a program run straight from the interpreter line: a shell would
  // clear the mask itself.
  installProvider(kBundle,
                  "#!/bin/sh\ncat\necho '#'\necho \"id=$QUILMARE_TUNNEL_ID\"\nenv | grep -c ^QUILMARE_TUNNEL_ID=\n"
                  "echo \"mark=$QUILMARE_TEST_MARK\"\n");
  // The kernel passes an interpreter one argument, which env -S splits into words. The script's
  // own path follows as a second file for grep: it has no matching line, and -h keeps file names
  // out of the output.
  installProvider("signal-state", "#!/usr/bin/env -S grep -h -E ^Sig(Blk|Ign): /proc/self/status\n");
  const auto manager = savedConfiguration();
  const auto signalState = savedConfiguration("Quilmare", "signal-state");
  // Started as the launcher's threads start it: signals blocked, some
  // ignored, 32 and 33 among them, which a launcher inherits ignored from
  // some parents (make, for one) and glibc's sigaction cannot reset.
  const auto startFromLauncherThread = [this](const TunnelProviderManager& configuration) {
    sigset_t blocked, previous;
    // Blocked and ignored signals are handed on through fork and execve, so what is set here would
    // reach the provider if the start did not clear it.
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &previousAction);
    KernelSigaction rawIgnore{SIG_IGN, 0, nullptr, 0}, rawPrevious[2]{};
    for (const int signal : {32, 33}) {
      // The old action of 32 goes to rawPrevious[0] and that of 33 to rawPrevious[1]. The last
      // argument is the size of the kernel's signal set, 8 bytes for the 64-bit mask.
      syscall(SYS_rt_sigaction, signal, &rawIgnore, &rawPrevious[signal - 32], sizeof rawIgnore.mask);
    }
    const Status started = service_->startVPNTunnel(configuration);
    // The signals are put back before the result is looked at, so a failed start does not leave
    // the test program with them changed.
    for (const int signal : {32, 33}) {
      syscall(SYS_rt_sigaction, signal, &rawPrevious[signal - 32], nullptr, sizeof rawIgnore.mask);
    }
    sigaction(SIGHUP, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
  };
  setenv("QUILMARE_TEST_MARK", "from-the-starter", 1);
  // The script also counts the variables of this name: the 1 expected below shows that the
  // provider's identifier replaced this one and was not added beside it.
  setenv("QUILMARE_TUNNEL_ID", "inherited", 1);
  const Status started = startFromLauncherThread(*manager);
  unsetenv("QUILMARE_TEST_MARK");
  unsetenv("QUILMARE_TUNNEL_ID");
  ASSERT_TRUE(started) << started.error().description();
  // The mark is printed last, so once it is in the log the entry, the identifier and the count are
  // there too.
  ASSERT_TRUE(test::eventually([&] { return test::readText(log(*manager)).find("mark=") != std::string::npos; }));
  const std::string shown = test::readText(log(*manager));
  // cat copies its input until that ends, and the lone "#" then marks where the entry stops. The
  // search matches only if the entry ends with a newline.
  const std::size_t end = shown.find("\n#\n");
  ASSERT_NE(end, std::string::npos) << shown;
  // With exceptions off, malformed text gives a discarded value, which is_object turns down, and
  // the log is shown with the failure.
  const auto entry = nlohmann::json::parse(shown.substr(0, end), nullptr, false);
  ASSERT_TRUE(entry.is_object()) << shown;
  EXPECT_EQ(entry["identifier"], manager->identifier);
  EXPECT_EQ(entry["localizedDescription"], "Quilmare");
  EXPECT_EQ(entry["protocolConfiguration"]["serverAddress"], "vpn.example.net");
  EXPECT_EQ(entry["protocolConfiguration"]["providerConfiguration"]["uuid"], kSecret);
  // The port was saved as the integer 443 and must not have become a floating-point number on its
  // way through the store.
  EXPECT_TRUE(entry["protocolConfiguration"]["providerConfiguration"]["port"].is_number_integer());
  EXPECT_NE(shown.find("mark=from-the-starter\n"), std::string::npos) << shown;
  // Its own identifier, in place of the one the starter had.
  EXPECT_NE(shown.find("\nid=" + manager->identifier + "\n1\n"), std::string::npos) << shown;
  EXPECT_EQ(fs::status(log(*manager)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(store() / "tunnels").permissions(), fs::perms::owner_all);

  const Status signalStateStarted = startFromLauncherThread(*signalState);
  ASSERT_TRUE(signalStateStarted) << signalStateStarted.error().description();
  ASSERT_TRUE(test::eventually([&] { return test::readText(log(*signalState)).find("SigIgn") != std::string::npos; }));
  // The 16 hexadecimal digits stand for 64 signals, so zeros throughout mean that none is blocked
  // or ignored, 32 and 33 included.
  EXPECT_EQ(test::readText(log(*signalState)), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(LocalVpnServiceTest, TheDemoProviderOutlivesItsStarterUntilStopped) {
  installDemoProvider();
  // Saved and started by another process, which then ends.
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    auto service = makeLocalVpnService(launcher_.path().string());
    const auto manager = newConfiguration();
    // Exits with 0 only if both calls succeed. _exit runs no destructors, so the starter's service
    // does nothing to the provider on its way out.
    _exit(save(*service, manager) && service->startVPNTunnel(*manager) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // This process learns the identifier from the store alone, as a later launcher would.
  const auto [list, listed] = loadAll(*service_);
  ASSERT_TRUE(list && list->size() == 1) << reasonOf(listed);
  const TunnelProviderManager& manager = *list->front();

  const pid_t provider = recordedPid(manager);
  const auto fields = statFields(provider);
  // The start time is read below as field 22, which takes 23 entries.
  ASSERT_GE(fields.size(), 23u);
  EXPECT_NE(fields[3], "Z");
  EXPECT_EQ(fields[6], std::to_string(provider)) << "not in a session of its own";
  // The provider is not this process's child, so the service has to stop a process that it cannot
  // wait for.
  EXPECT_NE(fields[4], std::to_string(getpid()));
  // The start time tells this process from a later one given the same pid, so the record has to
  // hold just what stat shows.
  EXPECT_EQ(nlohmann::json::parse(test::readText(record(manager))).at("startTime").get<std::uint64_t>(),
            std::stoull(fields[22]));
  ASSERT_TRUE(test::eventually([&] { return test::readText(log(manager)).find("until told to stop") != std::string::npos; }));
  const std::string shown = test::readText(log(manager));
  EXPECT_NE(shown.find(manager.identifier), std::string::npos) << shown;
  EXPECT_NE(shown.find("runs no tunnel"), std::string::npos) << shown;
  // The log is to name each setting, while the check after the loop makes sure that the secret
  // values are not in it.
  for (const char* key : {"address", "port", "uuid", "publicKey", "shortId", "allowInsecure"}) {
    EXPECT_NE(shown.find(key), std::string::npos) << key << " in " << shown;
  }
  EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;

  service_->stopVPNTunnel(manager);
  // The record goes in takeEvents, once the provider's end has been noticed, so the service must
  // be served while the test waits.
  EXPECT_TRUE(eventuallyServing(*service_, [&] { return isGone(provider) && !fs::exists(record(manager)); }));
  EXPECT_TRUE(test::eventually([&] { return test::readText(log(manager)).find("stopped") != std::string::npos; }));
}

TEST_F(LocalVpnServiceTest, StartingATunnelStopsTheOneThatRuns) {
  installDemoProvider();
  const auto first = savedConfiguration();
  const auto second = savedConfiguration();
  ASSERT_TRUE(service_->startVPNTunnel(*first));
  const pid_t firstProvider = recordedPid(*first);
  // The start finds the first tunnel's record and asks its provider to stop, but does not wait for
  // that, so both may run for a while.
  ASSERT_TRUE(service_->startVPNTunnel(*second));
  const pid_t secondProvider = recordedPid(*second);

  EXPECT_TRUE(eventuallyServing(*service_, [&] { return isGone(firstProvider) && !fs::exists(record(*first)); }));
  EXPECT_FALSE(isGone(secondProvider));
  service_->stopVPNTunnel(*second);
  EXPECT_TRUE(test::eventually([&] { return isGone(secondProvider); }));
}

TEST_F(LocalVpnServiceTest, AStaleRecordIsRemovedAndItsPidNeverSignalled) {
  // A live process of this test stands for one that has been given the
  // recorded pid since.
  char sleepName[] = "sleep";
  char sleepTime[] = "1000";
  char* argv[] = {sleepName, sleepTime, nullptr};
  pid_t bystander = 0;
  ASSERT_EQ(posix_spawnp(&bystander, "sleep", nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(test::eventually([&] { return statFields(bystander).size() > 22; }));
  const std::uint64_t startTime = std::stoull(statFields(bystander)[22]);
  const std::string pid = std::to_string(bystander);

  // The first two miss the start time by one, either way. The rest lack it, give the pid as text,
  // as a negative number or as 0, or are not JSON. Passed to kill, a negative pid would mean a
  // process group, and 0 this test's own group.
  const std::vector<std::string> records = {
      R"({"pid": )" + pid + R"(, "startTime": )" + std::to_string(startTime + 1) + "}",
      R"({"pid": )" + pid + R"(, "startTime": )" + std::to_string(startTime - 1) + "}",
      R"({"pid": )" + pid + "}",
      R"({"pid": ")" + pid + R"(", "startTime": )" + std::to_string(startTime) + "}",
      R"({"pid": -)" + pid + R"(, "startTime": )" + std::to_string(startTime) + "}",
      R"({"pid": 0, "startTime": 0})",
      "not a record",
  };
  TunnelProviderManager manager;
  // Nothing is saved for it: stopVPNTunnel needs just a well-formed identifier and a record under
  // that name.
  manager.identifier = "0b6f3a4e-8d2c-4f7a-9e1b-5c3d2a1f0e9d";
  fs::create_directories(store() / "tunnels");
  for (const std::string& text : records) {
    test::writeText(record(manager), text);
    service_->stopVPNTunnel(manager);
    // stopVPNTunnel itself drops a record that fits no provider, so no events have to be taken
    // first.
    EXPECT_FALSE(fs::exists(record(manager))) << text;
  }

  // Had it been sent SIGTERM, that would be what it died of.
  kill(bystander, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(bystander, &status, 0), bystander);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(LocalVpnServiceTest, ARecordOfAProcessThatIsNotItsProviderIsStaleAndNothingIsSignalled) {
  TunnelProviderManager manager;
  manager.identifier = "0b6f3a4e-8d2c-4f7a-9e1b-5c3d2a1f0e9d";
  struct Case {
    std::string name;
    pid_t process;
    bool isProvider;
  };
  // A provider is known by a session of its own and by QUILMARE_TUNNEL_ID holding exactly the
  // record's identifier. Each bystander but the last lacks at least one of these; the one with "0"
  // appended would pass a comparison that looked only at the beginning.
  std::vector<Case> cases = {
      {"not in a session of its own, without the identifier", startBystander(false, std::nullopt), false},
      {"not in a session of its own, with the identifier", startBystander(false, manager.identifier), false},
      {"in a session of its own, without the identifier", startBystander(true, std::nullopt), false},
      {"in a session of its own, with another identifier",
       startBystander(true, "7f4e2d1c-0b9a-4876-a543-210fedcba987"), false},
      {"in a session of its own, with the identifier as a prefix", startBystander(true, manager.identifier + "0"),
       false},
      // What the checks let through: the provider's own marks.
      {"in a session of its own, with the identifier", startBystander(true, manager.identifier), true},
  };
  // Another user's process that bears every other mark: only root can make
  // one.
  if (geteuid() == 0) {
    cases.push_back({"another user's, with the identifier", startBystander(true, manager.identifier, 65534), false});
  }
  fs::create_directories(store() / "tunnels");
  for (const Case& c : cases) {
    ASSERT_GT(c.process, 0) << c.name;
    // Its start time as the record has it, once it runs the sleep.
    ASSERT_TRUE(test::eventually([&] {
      // Until its execve the child is a copy of this program, with this program's environment and
      // perhaps no session of its own yet, so its marks can be judged only from here on.
      return test::readText("/proc/" + std::to_string(c.process) + "/cmdline").starts_with("/bin/sleep");
    })) << c.name;
    const std::string startTime = statFields(c.process)[22];
    test::writeText(record(manager), R"({"pid": )" + std::to_string(c.process) + R"(, "startTime": )" + startTime + "}");
    service_->stopVPNTunnel(manager);
    if (c.isProvider) {
      int status = 0;
      // Waited for here, before the service takes any events, so that the signal that ended it can
      // be read.
      EXPECT_EQ(waitpid(c.process, &status, 0), c.process);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name;
      EXPECT_TRUE(eventuallyServing(*service_, [&] { return !fs::exists(record(manager)); })) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(record(manager))) << c.name;
      EXPECT_TRUE(killedOnlyNow(c.process)) << c.name;
    }
  }
}

// A provider that ignores SIGTERM is asked first and holds on, its record
// with it, until it is killed: when its grace is up, as the worker serves
// on, or before the end's deadline, however soon that comes.
TEST_F(LocalVpnServiceTest, AStoppingProviderThatIgnoresSigtermKeepsItsRecordUntilItIsKilled) {
  installProvider(kBundle, kStubbornProvider);
  const struct {
    const char* name;
    // What follows the stop, until the provider is gone: the kill comes
    // whatever was found before it.
    std::function<void(const TunnelProviderManager&, pid_t)> follow;
  } cases[] = {
      {"the worker serves on past the grace",
       [this](const TunnelProviderManager& manager, pid_t provider) {
         // The kill is due only after the grace of 5 seconds, so the limit has to lie well beyond
         // that.
         EXPECT_TRUE(eventuallyServing(
             *service_, [&] { return isGone(provider) && !fs::exists(record(manager)); }, std::chrono::seconds(30)));
       }},
      // A deadline well inside the grace: the kill comes before it.
      {"the end comes well inside the grace",
       [this](const TunnelProviderManager&, pid_t) {
         // finishRequests has the kill come 1 second before its deadline, so here about 1 second
         // from now and not after 5.
         service_->finishRequests(std::chrono::steady_clock::now() + std::chrono::seconds(2));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manager = savedConfiguration();
    const pid_t provider = startedStubborn(*manager);
    ASSERT_GT(provider, 0);

    service_->stopVPNTunnel(*manager);
    // The script's own word that the signal has arrived; without it, the two checks below could
    // pass before the provider had been asked at all.
    EXPECT_TRUE(
        test::eventually([&] { return test::readText(log(*manager)).find("told to stop") != std::string::npos; }));
    EXPECT_FALSE(isGone(provider));
    EXPECT_TRUE(fs::exists(record(*manager)));
    c.follow(*manager, provider);
    EXPECT_TRUE(isGone(provider));
    EXPECT_FALSE(fs::exists(record(*manager)));
  }
}

// A stopped provider that has gone, its end not yet taken in (the worker is
// yet to wake for it), is told "disconnected" only once its record is gone:
// the status takes the end in before it answers.
TEST_F(LocalVpnServiceTest, AStoppedProviderIsToldDisconnectedOnlyOnceItsRecordIsGone) {
  installProvider(std::string(tunnelBundleId), "#!/bin/sh\necho running\nexec sleep 1000\n");
  // postStatus is given no configuration, only the service, so this one bears the description and
  // bundle identifier that the program uses for its own.
  const auto manager = savedConfiguration(std::string(tunnelDescription), std::string(tunnelBundleId));
  ASSERT_TRUE(service_->startVPNTunnel(*manager));
  const pid_t provider = recordedPid(*manager);
  ASSERT_TRUE(test::eventually([&] { return test::readText(log(*manager)).find("running") != std::string::npos; }));
  TunnelOutcomes outcomes;
  StatusBoard board;
  EXPECT_EQ(postStatus(*service_, outcomes, board).answer, "connected\n");

  service_->stopVPNTunnel(*manager);
  // Waits without taking events, so that the provider's end is left for postStatus to take in.
  ASSERT_TRUE(test::eventually([&] { return isGone(provider); }));
  ASSERT_TRUE(fs::exists(record(*manager))) << "nothing was taken in yet";
  EXPECT_EQ(postStatus(*service_, outcomes, board).answer, "disconnected\n");
  EXPECT_FALSE(fs::exists(record(*manager)));
}

// A start while the last provider of the configuration is still going down
// is the tunnel's state: the one going down neither makes it "disconnecting"
// nor takes its record when it ends.
TEST_F(LocalVpnServiceTest, AStartWhileTheLastProviderIsGoingDownIsConnectedAndKeepsItsRecord) {
  installProvider(kBundle, kStubbornProvider);
  const auto manager = savedConfiguration();
  const pid_t stopping = startedStubborn(*manager);
  ASSERT_GT(stopping, 0);
  service_->stopVPNTunnel(*manager);
  // The record still names a running provider, and the stop has cleared running_, so the service
  // answers by the provider that is going down.
  EXPECT_EQ(service_->status(*manager).value(), VpnConnectionStatus::disconnecting);

  // The new provider's record replaces the old one under the same name, while the service goes on
  // tracking the old provider as stopping.
  ASSERT_TRUE(service_->startVPNTunnel(*manager));
  const pid_t running = recordedPid(*manager);
  EXPECT_NE(running, stopping);
  EXPECT_FALSE(isGone(stopping));
  // Both providers are alive now; that running_ names this configuration is what makes the answer
  // "connected".
  EXPECT_EQ(service_->status(*manager).value(), VpnConnectionStatus::connected);
  service_->finishRequests(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  EXPECT_TRUE(isGone(stopping));
  // When the old provider ends, its record is compared with the one on disk, which is now the new
  // provider's and therefore stays.
  EXPECT_EQ(recordedPid(*manager), running);
  EXPECT_EQ(service_->status(*manager).value(), VpnConnectionStatus::connected);
  // This provider is detached and ignores SIGTERM, so it would outlive the test.
  kill(running, SIGKILL);
}

TEST_F(LocalVpnServiceTest, ARecordLeftByAStarterThatWasKilledIsActedOnByTheNextStart) {
  installProvider(kBundle, kStubbornProvider);
  // Saved, started, asked to stop, and gone before any kill: as a launcher
  // that was killed itself. Forked before this process has any thread of a
  // service.
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    auto service = makeLocalVpnService(launcher_.path().string());
    const auto manager = newConfiguration();
    if (!save(*service, manager) || !service->startVPNTunnel(*manager)) _exit(1);
    // Waits 1000 times 10 ms, some 10 seconds at most, for the script to run, so that the stop
    // below meets a provider that ignores it.
    for (int i = 0; i < 1000 && test::readText(log(*manager)).find("running") == std::string::npos; ++i) {
      usleep(10000);
    }
    service->stopVPNTunnel(*manager);
    // The child ends right after asking, well within the grace, so nobody is left to kill the
    // provider and its record is all that tells of it.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(starter, &status, 0), starter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto [list, listed] = loadAll(*service_);
  ASSERT_TRUE(list && list->size() == 1) << reasonOf(listed);
  const TunnelProviderManagerPtr first = list->front();
  const auto second = savedConfiguration();
  const pid_t stubborn = recordedPid(*first);
  EXPECT_FALSE(isGone(stubborn));

  // A start goes through the recorded tunnels of the whole store, so it also takes on the provider
  // that the dead starter left.
  ASSERT_TRUE(service_->startVPNTunnel(*second));
  // With 8 seconds to the deadline the forced kill would be due at 7, so the grace of 5 seconds
  // runs out first.
  service_->finishRequests(std::chrono::steady_clock::now() + std::chrono::seconds(8));
  EXPECT_TRUE(isGone(stubborn));
  EXPECT_FALSE(fs::exists(record(*first)));
  const pid_t running = recordedPid(*second);
  EXPECT_FALSE(isGone(running));
  kill(running, SIGKILL);
}

TEST_F(LocalVpnServiceTest, AProvidersLogHoldsItsLatestRun) {
  installProvider(kBundle, "#!/bin/sh\necho \"run of $QUILMARE_TUNNEL_ID\"\nexec sleep 1000\n");
  const auto manager = savedConfiguration();
  // The runs share an identifier and so a log. The exact comparison shows that a start empties it:
  // appending would give two lines in the second run.
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(service_->startVPNTunnel(*manager));
    ASSERT_TRUE(test::eventually([&] { return test::readText(log(*manager)).find("run of") != std::string::npos; }));
    EXPECT_EQ(test::readText(log(*manager)), "run of " + manager->identifier + "\n");
    const pid_t provider = recordedPid(*manager);
    service_->stopVPNTunnel(*manager);
    // No events are taken between the runs, so the next start meets the record of a provider that
    // has already ended.
    ASSERT_TRUE(test::eventually([&] { return isGone(provider); }));
  }
}

TEST_F(LocalVpnServiceTest, TheServiceTouchesOnlyItsOwnFilesInTheTunnelsDirectory) {
  installDemoProvider();
  const auto manager = savedConfiguration();
  const path tunnels = store() / "tunnels";
  const path elsewhere = home_.path() / "elsewhere";
  // A well-formed name with a record that fits no provider: had the link been followed, the start
  // would have removed it as stale.
  const std::string foreignRecord = "7f4e2d1c-0b9a-4876-a543-210fedcba987.json";
  fs::create_directories(elsewhere);
  test::writeText(elsewhere / foreignRecord, R"({"pid": 1, "startTime": 0})");
  test::writeText(elsewhere / "notes.json", "the user's");

  // The directory a link: refused, naming it, and nothing there touched.
  fs::create_directory_symlink(elsewhere, tunnels);
  const Status refused = service_->startVPNTunnel(*manager);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().description().find(tunnels.string() + ": a symbolic link"), std::string::npos)
      << refused.error().description();
  EXPECT_EQ(test::readText(elsewhere / foreignRecord), R"({"pid": 1, "startTime": 0})");
  EXPECT_TRUE(fs::exists(elsewhere / "notes.json"));

  // Files of names that are not the service's stay; a stale temporary of a
  // record goes.
  fs::remove(tunnels);
  fs::create_directories(tunnels);
  // Names that come close to a record's: no identifier at all, one in upper case, one with an
  // ending after ".json", and one cut short. Their content is no valid record, so if they were
  // taken for records they would be removed.
  const std::vector<std::string> foreign = {"notes.json", "0B6F3A4E-8D2C-4F7A-9E1B-5C3D2A1F0E9D.json",
                                            foreignRecord + ".bak", "7f4e2d1c.json"};
  for (const std::string& name : foreign) test::writeText(tunnels / name, "{}");
  test::writeText(tunnels / (foreignRecord + ".tmp-Ab3xYz"), "{}");
  const Status started = service_->startVPNTunnel(*manager);
  ASSERT_TRUE(started) << started.error().description();
  for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(tunnels / name)) << name;
  EXPECT_FALSE(fs::exists(tunnels / (foreignRecord + ".tmp-Ab3xYz")));
  const pid_t provider = recordedPid(*manager);
  service_->stopVPNTunnel(*manager);
  EXPECT_TRUE(test::eventually([&] { return isGone(provider); }));
}

}  // namespace
}  // namespace quilmare
