// SPDX-License-Identifier: Apache-2.0
#include "platform/process_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "test_support.h"

namespace quilmare {
namespace {

namespace fs = test::fs;

// Whether process `pid` has ended: no longer there, or a zombie that its
// new parent has yet to reap.
bool ended(int pid) {
  const std::string stat = test::readText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

// A detached process that writes "ran" to `marker` when its program runs.
ProcessStart markerWriter(const fs::path& marker) {
  return {.executable = "/bin/sh",
          .arguments = {"-c", "echo ran > \"$1\"", "sh", marker.string()},
          .environment = {},
          .newSession = true,
          .detached = true,
          .awaitGo = true};
}

TEST(StartProcess, AProcessThatAwaitsItsGoRunsItsProgramOnlyWhenLetGo) {
  const test::TempDir work;
  const fs::path marker = work.path() / "marker";
  const struct {
    const char* ending;
    std::function<std::optional<std::string>(StartingProcess&)> end;
    bool runs;
  } cases[] = {
      {"run",
       [](StartingProcess& process) -> std::optional<std::string> {
         const Status ran = process.run();
         if (!ran) return ran.error().description();
         return std::nullopt;
       },
       true},
      {"abandoned",
       [](StartingProcess& process) -> std::optional<std::string> {
         if (auto failure = process.abandon()) return failure->description();
         return std::nullopt;
       },
       false},
      {"let go of", [](StartingProcess&) -> std::optional<std::string> { return std::nullopt; }, false},
  };
  for (const auto& c : cases) {
    fs::remove(marker);
    int pid = 0;
    {
      Result<StartingProcess> process = startProcess(markerWriter(marker));
      ASSERT_TRUE(process) << process.error().description();
      pid = process->pid();
      // Nobody's child here: nothing of this process waits for it.
      EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << c.ending;
      EXPECT_EQ(c.end(*process), std::nullopt) << c.ending;
    }
    ASSERT_TRUE(test::eventually([&] { return ended(pid); })) << c.ending;
    EXPECT_EQ(fs::exists(marker), c.runs) << c.ending;
  }
}

TEST(StartProcess, AProgramThatCannotRunIsTheErrorOfItsExecAndLeavesNoChild) {
  const test::TempDir work;
  const fs::path notExecutable = work.path() / "not-executable";
  test::writeText(notExecutable, "#!/bin/sh\n");  // no execute bit, even for root
  for (const bool detached : {false, true}) {
    Result<StartingProcess> process = startProcess(
        {.executable = notExecutable.string(), .arguments = {}, .environment = {}, .detached = detached,
         .awaitGo = detached});
    ASSERT_TRUE(process) << process.error().description();
    const Status ran = process->run();
    ASSERT_FALSE(ran) << detached;
    EXPECT_EQ(ran.error().description(), "execve(" + notExecutable.string() + "): Permission denied") << detached;
    EXPECT_EQ(waitpid(process->pid(), nullptr, WNOHANG), -1) << detached << ": left unreaped";
  }
}

TEST(StartProcess, GivesTheStandardStreamsAndTheEnvironmentAsked) {
  const test::TempDir work;
  const fs::path output = work.path() / "output";
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  Result<StartingProcess> process = startProcess({.executable = "/bin/sh",
                                                  .arguments = {"-c", "echo \"$ONLY ${HOME-none}\"; ls /proc/self/fd"},
                                                  .environment = {"ONLY=this"},
                                                  .standardOutput = out});
  close(out);
  ASSERT_TRUE(process) << process.error().description();
  ASSERT_TRUE(process->run());
  int status = -1;
  ASSERT_EQ(waitpid(process->pid(), &status, 0), process->pid());
  EXPECT_EQ(status, 0);
  // Nothing of this process's environment (HOME) but what was given; the
  // listing's own descriptor is the fourth.
  EXPECT_EQ(test::readText(output), "this none\n0\n1\n2\n3\n");
}

}  // namespace
}  // namespace quilmare
