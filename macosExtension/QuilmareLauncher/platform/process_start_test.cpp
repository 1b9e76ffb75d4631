// SPDX-License-Identifier: Apache-2.0
#include "platform/process_start.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>

#include "test_support.h"

namespace quilmare {
namespace {

namespace fs = test::fs;

// The session of process `pid`, from field 6 of its /proc/<pid>/stat; -1
// when there is no such process.
long sessionOf(int pid) {
  const std::string stat = test::readText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  long parent = 0, group = 0, session = -1;
  char state = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) == 4 ? session : -1;
}

// The shell, opened as programs are (/bin/sh is a link).
TrustedFile shell() {
  Result<TrustedFile> dash = openTrustedFile("/usr/bin", "dash", TrustedUse::run);
  EXPECT_TRUE(dash) << dash.error().description();
  return std::move(*dash);
}

// A process that writes "ran" to `marker` when its program runs.
ProcessStart markerWriter(const TrustedFile& program, const fs::path& marker) {
  return {.program = program,
          .arguments = {"-c", "echo ran > \"$1\"", "sh", marker.string()},
          .environment = {},
          .newSession = true,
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
         const Status ended = process.abandon();
         if (!ended) return ended.error().description();
         return std::nullopt;
       },
       false},
      {"let go of", [](StartingProcess&) -> std::optional<std::string> { return std::nullopt; }, false},
  };
  for (const auto& c : cases) {
    fs::remove(marker);
    int pid = 0;
    {
      const TrustedFile program = shell();
      Result<StartingProcess> process = startProcess(markerWriter(program, marker));
      ASSERT_TRUE(process) << process.error().description();
      pid = process->pid();
      // In a session of its own, it waits for its go before its program.
      EXPECT_TRUE(test::eventually([&] { return sessionOf(pid) == pid; })) << c.ending;
      EXPECT_FALSE(fs::exists(marker)) << c.ending;
      EXPECT_EQ(c.end(*process), std::nullopt) << c.ending;
    }
    // One that ran is its starter's to reap; one that did not was reaped.
    if (c.runs) {
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.ending;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.ending;
    } else {
      EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << c.ending << ": left unreaped";
    }
    EXPECT_EQ(fs::exists(marker), c.runs) << c.ending;
  }
}

TEST(StartProcess, AProgramThatCannotRunIsTheErrorOfItsExecAndLeavesNoChild) {
  const test::TempDir work;
  const struct {
    const char* name;
    const char* content;
    fs::perms mode;
    const char* why;
  } cases[] = {
      // No execute bit, even for root; opened to be read, as the check for
      // one to be run would refuse it.
      {"not-executable", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write, "Permission denied"},
      {"not-a-program", "no interpreter line\n", fs::perms::owner_all, "Exec format error"},
  };
  for (const auto& c : cases) {
    test::writeText(work.path() / c.name, c.content);
    fs::permissions(work.path() / c.name, c.mode);
    Result<TrustedFile> program = openTrustedFile(work.path(), c.name, TrustedUse::read);
    ASSERT_TRUE(program) << program.error().description();
    for (const bool awaitGo : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (awaitGo ? ", awaiting its go" : ""));
      Result<StartingProcess> process =
          startProcess({.program = *program, .arguments = {}, .environment = {}, .awaitGo = awaitGo});
      ASSERT_TRUE(process) << process.error().description();
      const Status ran = process->run();
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().description(), "execve(" + (work.path() / c.name).string() + "): " + c.why);
      EXPECT_EQ(waitpid(process->pid(), nullptr, WNOHANG), -1) << "left unreaped";
    }
  }
}

// Has close_range fail with ENOSYS in this thread and what it starts, as on a
// kernel before Linux 5.9; whether it could.
bool withoutCloseRange() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without close_range the program would keep the starter's descriptors: it
// is not run, and the start says why.
TEST(StartProcess, ProcessThatCannotCloseTheStartersDescriptorsDoesNotRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TrustedFile program = shell();
  for (const bool awaitGo : {false, true}) {
    SCOPED_TRACE(awaitGo ? "awaiting its go" : "at once");
    EXPECT_EXIT(
        {
          if (!withoutCloseRange()) _exit(2);
          Result<StartingProcess> process = startProcess(
              {.program = program, .arguments = {"-c", "exit 3"}, .environment = {}, .awaitGo = awaitGo});
          const Status ran = process ? process->run() : Status(process.error());
          std::fprintf(stderr, "%s\n", ran ? "ran" : ran.error().description().c_str());
          // Failed, and reaped.
          _exit(!ran && waitpid(process->pid(), nullptr, WNOHANG) == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^close_range\\(/usr/bin/dash\\): Function not implemented\n$");
  }
}

TEST(StartProcess, GivesTheStandardStreamsAndTheEnvironmentAsked) {
  const test::TempDir work;
  const fs::path output = work.path() / "output";
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  const TrustedFile program = shell();
  Result<StartingProcess> process = startProcess({.program = program,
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

TEST(StartProcess, AScriptRunsByItsPathWithItsStandardStreamsAlone) {
  const test::TempDir work;
  const fs::path script = work.path() / "script";
  const fs::path output = work.path() / "output";
  // What the script is called, and which descriptors the process holds (the
  // shell's own copy of the script is close-on-exec; the listing's own
  // descriptor is the last).
  test::writeText(script,
                  "#!/bin/sh\n"
                  "echo \"$0\"\n"
                  "exec ls /proc/self/fd\n");
  fs::permissions(script, fs::perms::owner_all);
  Result<TrustedFile> program = openTrustedFile(work.path(), "script", TrustedUse::run);
  ASSERT_TRUE(program) << program.error().description();
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  Result<StartingProcess> process =
      startProcess({.program = *program, .arguments = {}, .environment = {"PATH=/usr/bin"}, .standardOutput = out});
  close(out);
  ASSERT_TRUE(process) << process.error().description();
  ASSERT_TRUE(process->run());
  int status = -1;
  ASSERT_EQ(waitpid(process->pid(), &status, 0), process->pid());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::readText(output), script.string() + "\n0\n1\n2\n3\n");
}

}  // namespace
}  // namespace quilmare
