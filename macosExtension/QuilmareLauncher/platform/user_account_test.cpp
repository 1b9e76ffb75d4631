// SPDX-License-Identifier: Apache-2.0
#include "platform/user_account.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "test_support.h"

namespace quilmare {
namespace {

TEST(HomeDirectory, IsAnAbsoluteHomeWithoutTrailingSlashElseTheUsersEntry) {
  const std::optional<std::string> saved = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  std::string entry = getpwuid(geteuid())->pw_dir;
  while (!entry.empty() && entry.back() == '/') entry.pop_back();
  const struct {
    const char* home;  // nullptr: unset
    std::string expected;
  } cases[] = {
      {"/home/someone", "/home/someone"}, {"/home/someone//", "/home/someone"}, {"/", ""}, {"//", ""},
      {"", entry},                        {"relative/home", entry},            {nullptr, entry},
  };
  for (const auto& c : cases) {
    if (c.home) {
      setenv("HOME", c.home, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(homeDirectory(), c.expected) << (c.home ? c.home : "(unset)");
    // The root directory is a known home, "" like an unknown one.
    const Result<std::string> known = knownHomeDirectory();
    ASSERT_TRUE(known) << known.error().description();
    EXPECT_EQ(*known, c.expected) << (c.home ? c.home : "(unset)");
  }
  if (saved) setenv("HOME", saved->c_str(), 1);
}

// An entry larger than the buffer first tried, and than the 16 KiB that
// the home directory was once read with, is read whole: as a user whose
// entry is that large, in /etc/passwd replaced for a mount namespace of the
// test's own (which ends with it, leaving nothing mounted). Needs root.
TEST(UserAccount, AnEntryLargerThanAnyFirstBufferIsReadWhole) {
  uid_t uid = 60000;
  while (getpwuid(uid) != nullptr) --uid;
  const test::TempDir work;
  const test::fs::path passwd = work.path() / "passwd";
  test::writeText(passwd, test::readText("/etc/passwd") + "roomy:x:" + std::to_string(uid) + ":" +
                              std::to_string(uid) + ":" + std::string(100'000, 'g') + ":/home/roomy//:/bin/sh\n");
  test::fs::permissions(passwd, test::fs::perms::owner_read | test::fs::perms::owner_write |
                                    test::fs::perms::group_read | test::fs::perms::others_read);
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      _exit(2);
    }
    if (setresuid(uid, uid, uid) != 0) _exit(3);
    unsetenv("HOME");
    const Result<std::string> name = effectiveUserName();
    const Result<std::string> home = knownHomeDirectory();
    _exit(!name || *name != "roomy" ? 4 : !home || *home != "/home/roomy" ? 5 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "no mount namespace with its own /etc/passwd";
  EXPECT_NE(WEXITSTATUS(status), 4) << "the user's name was not read";
  EXPECT_NE(WEXITSTATUS(status), 5) << "the user's home was not read";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quilmare
