// SPDX-License-Identifier: Apache-2.0
// The launcher under an address-space limit (RLIMIT_AS, set by prlimit),
// which holds for root too: each step that cannot have its memory ends the
// launcher with that step's line and status 1, and leaves nothing running or
// bound. A sanitizer's shadow memory needs far more address space than these
// limits leave, so under a sanitizer they are skipped. Beside them, the
// launcher under a descriptor limit (RLIMIT_NOFILE), which holds for root too.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace quilmare::test {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

bool sanitized() { return std::string_view(QUILMARE_SANITIZE) != ""; }

// Whether process `pid` has ended: gone, or a zombie not yet reaped.
bool hasEnded(pid_t pid) {
  const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// One run of the launcher to its end, under prlimit's `limits`, with
// `arguments` after its path and `environment` beside its own.
struct LimitedRun {
  bool ended;  // within 20 seconds; a run that did not is killed
  int status;
  std::string standardError;
  bool childRan;
  bool dataDirectoryMade;
  bool socketLeft;
};

LimitedRun runLimited(const Installation& installation, const std::vector<std::string>& limits,
                      const std::vector<std::string>& arguments = {},
                      std::map<std::string, std::string> environment = {}) {
  TempDir work;
  const fs::path home = work.path() / "home";
  fs::create_directory(home);
  const fs::path ready = work.path() / "ready";
  environment["TEST_JVM_READY"] = ready.string();
  std::vector<std::string> command = limits;
  command.push_back("--");
  command.push_back(installation.launcher.string());
  command.insert(command.end(), arguments.begin(), arguments.end());
  LauncherRun run("/usr/bin/prlimit", home, environment, command);
  run.release();
  LimitedRun outcome{};
  outcome.ended = eventually([&] { return hasEnded(run.pid()); }, std::chrono::seconds(20));
  if (!outcome.ended) return outcome;
  outcome.status = run.wait();
  outcome.standardError = run.standardError();
  outcome.childRan = fs::exists(ready);
  outcome.dataDirectoryMade = fs::exists(dataDirectory(home));
  outcome.socketLeft = fs::exists(fs::symlink_status(controlSocket(home)));
  return outcome;
}

// The runs under address-space limits from 1 MiB up, a quarter MiB apart,
// until one lets the launcher run its child.
std::vector<LimitedRun> runsUpToEnoughAddressSpace(const Installation& installation,
                                                   const std::vector<std::string>& arguments,
                                                   const std::map<std::string, std::string>& environment = {}) {
  std::vector<LimitedRun> runs;
  for (std::uint64_t limit = kMiB; limit <= 128 * kMiB; limit += kMiB / 4) {
    runs.push_back(runLimited(installation, {"--as=" + std::to_string(limit)}, arguments, environment));
    if (!runs.back().ended || runs.back().childRan) break;
  }
  return runs;
}

// A thread's stack is as large as the stack limit says: with a limit of 1 GiB
// and half of that for the whole address space, the serving thread cannot be
// made, and the launcher ends before its child runs.
TEST(AddressSpaceLimit, ServingThatCannotStartEndsTheLauncherWithItsLineAndLeavesNothingBound) {
  if (sanitized()) GTEST_SKIP() << "built with a sanitizer";
  constexpr rlim_t kStack = 1024 * kMiB;
  rlimit stack{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
  if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < kStack) {
    GTEST_SKIP() << "the stack's hard limit is below 1 GiB";
  }
  TempDir root;
  const Installation installation(root.path() / "install");
  // The stack's soft limit only: a hard limit may not be raised but by root.
  const LimitedRun run =
      runLimited(installation, {"--stack=" + std::to_string(kStack) + ":", "--as=" + std::to_string(512 * kMiB)});
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardError,
            "Quilmare Launcher: failed to start control thread: pthread_create(background work): "
            "Resource temporarily unavailable\n");
  EXPECT_FALSE(run.childRan);
  EXPECT_FALSE(run.socketLeft);
}

// The launcher copies its arguments first of all: many of them and little room
// make that copy fail, which ends it before anything is made.
TEST(AddressSpaceLimit, NoMemoryBeforeTheChildRunsEndsTheLauncherWithInternalErrorHavingMadeNothing) {
  if (sanitized()) GTEST_SKIP() << "built with a sanitizer";
  TempDir root;
  const Installation installation(root.path() / "install");
  // About 1.4 MiB where the kernel lays out the arguments, 4.8 MiB once copied.
  const std::vector<std::string> arguments(150000, "");
  const std::vector<LimitedRun> runs = runsUpToEnoughAddressSpace(installation, arguments);
  ASSERT_FALSE(runs.empty());
  ASSERT_TRUE(runs.back().ended);
  ASSERT_TRUE(runs.back().childRan) << "no limit up to 128 MiB let the child run";
  // Below the limits at which the launcher could be loaded at all, nothing of
  // its own is said; the first line it writes is the copy's failure.
  const LimitedRun* first = nullptr;
  for (const LimitedRun& run : runs) {
    if (run.standardError.starts_with("Quilmare Launcher: ")) {
      first = &run;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->standardError, "Quilmare Launcher: internal error\n");
  EXPECT_EQ(first->status, 1);
  EXPECT_FALSE(first->dataDirectoryMade);
  EXPECT_FALSE(first->childRan);
}

// The child's environment is the launcher's, copied while the serving thread
// runs: with a large one, some limits leave room for the thread but not for
// the copy. The launcher then ends as for a child that cannot be started,
// instead of waiting for the serving thread, which waits for connections.
TEST(AddressSpaceLimit, NoMemoryToStartTheChildEndsServingAndTheLauncherWithItsLine) {
  if (sanitized()) GTEST_SKIP() << "built with a sanitizer";
  TempDir root;
  const Installation installation(root.path() / "install");
  std::map<std::string, std::string> environment;
  for (int i = 0; i < 14; ++i) environment["TEST_LARGE_" + std::to_string(i)] = std::string(100000, 'x');
  const std::vector<LimitedRun> runs = runsUpToEnoughAddressSpace(installation, {}, environment);
  ASSERT_FALSE(runs.empty());
  int childFailures = 0;
  for (const LimitedRun& run : runs) {
    SCOPED_TRACE(run.standardError);
    ASSERT_TRUE(run.ended) << "the launcher did not end";
    EXPECT_FALSE(run.socketLeft);
    if (run.standardError == "Quilmare Launcher: failed to start JVM: out of memory\n") {
      ++childFailures;
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(run.childRan);
    }
  }
  EXPECT_TRUE(runs.back().childRan) << "no limit up to 128 MiB let the child run";
  EXPECT_GT(childFailures, 0) << "no limit left room for the serving thread and not for the child's environment";
}

// At the lowest descriptor limit under which the launcher runs at all, the
// control socket is the first descriptor it cannot have: it ends with that
// line alone, having started no child and bound nothing.
TEST(DescriptorLimit, NoDescriptorForTheControlSocketEndsTheLauncherWithItsLine) {
  if (sanitized()) GTEST_SKIP() << "built with a sanitizer, whose runtime takes descriptors of its own";
  TempDir root;
  const Installation installation(root.path() / "install");
  std::optional<LimitedRun> first;
  for (int limit = 1; limit <= 16 && !first; ++limit) {
    SCOPED_TRACE(limit);
    const LimitedRun run = runLimited(installation, {"--nofile=" + std::to_string(limit)});
    ASSERT_TRUE(run.ended) << "the launcher did not end";
    ASSERT_FALSE(run.childRan);
    // Below the limit at which it can be loaded, nothing of its own is said.
    if (run.standardError.starts_with("Quilmare Launcher: ")) first = run;
  }
  ASSERT_TRUE(first) << "no limit up to 16 descriptors made the launcher say anything";
  EXPECT_EQ(first->standardError, "Quilmare Launcher: failed to create socket\n");
  EXPECT_EQ(first->status, 1);
  EXPECT_FALSE(first->socketLeft);
}

// The kernel finds no descriptor for a connection before it looks for one:
// at the limits where the child cannot be started, accepting fails without
// end until it is stopped. At every limit up to one that lets the child run,
// the launcher ends, with one line when it ends before its child, and leaves
// nothing bound.
TEST(DescriptorLimit, AtEveryLimitTheLauncherEndsAndLeavesNothingBound) {
  if (sanitized()) GTEST_SKIP() << "built with a sanitizer, whose runtime takes descriptors of its own";
  TempDir root;
  const Installation installation(root.path() / "install");
  bool childRan = false;
  for (int limit = 1; limit <= 32 && !childRan; ++limit) {
    SCOPED_TRACE(limit);
    const LimitedRun run = runLimited(installation, {"--nofile=" + std::to_string(limit)});
    ASSERT_TRUE(run.ended) << "the launcher did not end";
    EXPECT_FALSE(run.socketLeft);
    childRan = run.childRan;
    if (!childRan && run.standardError.starts_with("Quilmare Launcher: ")) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
    }
  }
  EXPECT_TRUE(childRan) << "no limit up to 32 descriptors let the child run";
}

}  // namespace
}  // namespace quilmare::test
