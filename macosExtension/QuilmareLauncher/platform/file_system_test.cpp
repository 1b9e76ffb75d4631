// SPDX-License-Identifier: Apache-2.0
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "platform/atomic_file.h"
#include "test_support.h"

namespace quilmare {
namespace {

namespace fs = test::fs;

// Tries the file primitives that the VPN store is built on against real files, in a temporary
// directory made for each test. Refusals are compared as whole messages, so a change of wording in
// the primitives fails here too. The read test runs a table of cases over one path, cleared before
// each case. The tests that check the modes of new directories set the process's mask to 0 around
// the call and put it back before an assertion can leave the test.
TEST(ReadRegularFile, ReadsOnlyARegularFileOfAtMostTheBound) {
  const test::TempDir dir;
  const fs::path file = dir.path() / "file";
  const fs::path target = dir.path() / "target";
  test::writeText(target, "linked");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Links links;
    std::optional<std::string> content;  // else: the error's text
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"exactly the bound", [&] { test::writeText(file, "12345678"); }, Links::refuse, "12345678", ""},
      {"empty", [&] { test::writeText(file, ""); }, Links::refuse, "", ""},
      {"a byte beyond the bound", [&] { test::writeText(file, "123456789"); }, Links::refuse, std::nullopt,
       file.string() + ": larger than 8 bytes"},
      {"missing", [] {}, Links::refuse, std::nullopt, "open(" + file.string() + "): No such file or directory"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, Links::follow, std::nullopt,
       file.string() + ": not a regular file"},
      {"a directory", [&] { fs::create_directory(file); }, Links::follow, std::nullopt,
       file.string() + ": not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, Links::follow, std::nullopt,
       file.string() + ": not a regular file"},
      {"a link followed", [&] { fs::create_symlink(target, file); }, Links::follow, "linked", ""},
      {"a link refused", [&] { fs::create_symlink(target, file); }, Links::refuse, std::nullopt,
       file.string() + ": a symbolic link"},
  };
  for (const Case& c : cases) {
    // The cases share this path, so what the last one left goes first; a link is removed itself
    // and its target stays.
    fs::remove_all(file);
    c.arrange();
    // With a bound of 8, "12345678" is read whole and "123456789" refused. A blocking open of the
    // FIFO, which has no writer, would hang here instead of failing.
    const auto read = readRegularFile(file.string(), 8, c.links);
    if (c.content) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().description();
      EXPECT_EQ(*read, *c.content) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().description(), c.reason) << c.name;
    }
  }
  // Files under /proc tell no size: the bound holds while reading.
  const auto status = readRegularFile("/proc/self/status", 16);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().description(), "/proc/self/status: larger than 16 bytes");
}

TEST(OpenOwnDirectoryAt, MakesAPrivateDirectoryAndNeverFollowsALink) {
  const test::TempDir dir;
  // With a mask of 0 the mode asked for is the mode made. A mask such as 077 would strip the wider
  // bits and hide a directory made too open.
  const mode_t previous = umask(0);
  const auto made = openOwnDirectoryAt(AT_FDCWD, (dir.path() / "made").string(), "made", 0700);
  umask(previous);
  ASSERT_TRUE(made) << made.error().description();
  EXPECT_EQ(fs::status(dir.path() / "made").permissions(), fs::perms::owner_all);

  fs::create_directory_symlink(dir.path() / "made", dir.path() / "link");
  // Once allowed to make the directory and once not: the link is refused both times, although it
  // leads to a real directory.
  for (const std::optional<unsigned> create : {std::optional<unsigned>(0700), std::optional<unsigned>()}) {
    const auto linked = openOwnDirectoryAt(AT_FDCWD, (dir.path() / "link").string(), "the link", create);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().description(), "the link: a symbolic link");
  }
  const auto missing = openOwnDirectoryAt(AT_FDCWD, (dir.path() / "missing").string(), "missing", std::nullopt);
  ASSERT_FALSE(missing);
  // Callers depend on the code, not the text: the VPN service takes ENOENT for a store that does
  // not exist yet.
  EXPECT_EQ(missing.error().systemCode(), ENOENT);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(CreateDirectory, MakesEachMissingDirectoryPrivateWhateverTheMask) {
  const test::TempDir dir;
  const mode_t previous = umask(0);
  const Status made = createDirectory((dir.path() / "a/b/c").string(), 0700);
  umask(previous);
  ASSERT_TRUE(made) << made.error().description();
  // The parents are checked as well, since the mode of a/b/c alone says nothing of a and a/b.
  for (const char* created : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(fs::status(dir.path() / created).permissions(), fs::perms::owner_all) << created;
  }
}

TEST(ReplaceFileAtomicallyAt, ReplacesALinkItselfAndLeavesNoTemporary) {
  const test::TempDir dir;
  const fs::path target = dir.path() / "target";
  test::writeText(target, "untouched");
  fs::create_symlink(target, dir.path() / "file");
  // The replacement works relative to an open directory; the descriptor is closed before the next
  // assertion can return.
  const int directory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const Status replaced = replaceFileAtomicallyAt(directory, "file", "shown", "new content");
  close(directory);
  ASSERT_TRUE(replaced) << replaced.error().description();
  EXPECT_FALSE(fs::is_symlink(dir.path() / "file"));
  EXPECT_EQ(test::readText(dir.path() / "file"), "new content");
  EXPECT_EQ(fs::status(dir.path() / "file").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A write that went through the link would have changed this text.
  EXPECT_EQ(test::readText(target), "untouched");
  // A temporary left behind would be a third name. The names are sorted because the iterator gives
  // them in no set order.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "target"}));
}

}  // namespace
}  // namespace quilmare
