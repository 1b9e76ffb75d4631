// SPDX-License-Identifier: Apache-2.0
#include "platform/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_support.h"

namespace quilmare {
namespace {

namespace fs = test::fs;

// The file a descriptor holds, to compare with the one a path names.
std::pair<dev_t, ino_t> identity(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

std::pair<dev_t, ino_t> identity(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

// The road a link takes to what it leads to: each case makes "program" in
// the trusted directory `bin`, beside the directory `elsewhere`, and gives
// the file it must lead to, or the error by which it is refused.
TEST(TrustedFile, ALinkIsFollowedNameByNameToWhatItLeadsTo) {
  const test::TempDir work;
  const fs::path bin = work.path() / "bin";
  const fs::path elsewhere = work.path() / "elsewhere";
  const auto program = [&](const fs::path& to) { fs::create_symlink(to, bin / "program"); };
  const auto executable = [&](const fs::path& path) {
    test::writeText(path, "#!/bin/sh\n");
    fs::permissions(path, static_cast<fs::perms>(0755));
  };
  const struct {
    const char* name;
    std::function<void()> make;
    std::function<fs::path()> leadsTo;  // the file, or nothing: refused
    std::function<std::string()> why;
  } cases[] = {
      // /bin is itself a link on a merged /usr, and /bin/sh another.
      {"a link to the system's shell", [&] { program("/bin/sh"); }, [] { return fs::path("/usr/bin/dash"); }, nullptr},
      {"a relative link that climbs out of the launcher's directory",
       [&] {
         executable(elsewhere / "real");
         program("../elsewhere/./real");
       },
       [&] { return elsewhere / "real"; }, nullptr},
      {"a link through a link to a directory",
       [&] {
         executable(elsewhere / "real");
         fs::create_directory_symlink(elsewhere, bin / "directory");
         program("directory/real");
       },
       [&] { return elsewhere / "real"; }, nullptr},
      {"a link to nothing", [&] { program(elsewhere / "missing"); }, nullptr,
       [&] { return "open(" + (elsewhere / "missing").string() + "): No such file or directory"; }},
      {"a loop of links",
       [&] {
         fs::create_symlink("second", elsewhere / "first");
         fs::create_symlink("first", elsewhere / "second");
         program(elsewhere / "first");
       },
       nullptr, [&] { return "open(" + (bin / "program").string() + "): Too many levels of symbolic links"; }},
      {"a link to a directory", [&] { program(elsewhere); }, nullptr,
       [&] { return (bin / "program").string() + ": not a regular file"; }},
      {"a link to a device", [&] { program("/dev/null"); }, nullptr,
       [] { return std::string("/dev/null: not a regular file"); }},
      {"a link to a file that may not be executed",
       [&] {
         test::writeText(elsewhere / "real", "#!/bin/sh\n");
         fs::permissions(elsewhere / "real", static_cast<fs::perms>(0644));
         program(elsewhere / "real");
       },
       nullptr, [&] { return "access(" + (bin / "program").string() + "): Permission denied"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    fs::remove_all(elsewhere);
    test::makeInstallationDirectory(bin);
    test::makeInstallationDirectory(elsewhere);
    c.make();
    const Result<TrustedFile> opened = openTrustedFile(bin, "program", TrustedUse::run);
    if (c.leadsTo) {
      ASSERT_TRUE(opened) << opened.error().description();
      EXPECT_EQ(opened->path, (bin / "program").string());
      EXPECT_EQ(identity(opened->descriptor.get()), identity(c.leadsTo()));
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().description(), c.why());
    }
  }
}

// Opened to be read, a link gives the bytes of what it leads to.
TEST(TrustedFile, ALinkOpenedToBeReadReadsWhatItLeadsTo) {
  const test::TempDir work;
  test::makeInstallationDirectory(work.path() / "modules");
  test::writeText(work.path() / "real", "the module");
  fs::permissions(work.path() / "real", static_cast<fs::perms>(0644));
  fs::create_symlink("../real", work.path() / "modules" / "module.so");
  const Result<TrustedFile> opened = openTrustedFile(work.path(), "modules/module.so", TrustedUse::read);
  ASSERT_TRUE(opened) << opened.error().description();
  char bytes[32] = {};
  EXPECT_EQ(pread(opened->descriptor.get(), bytes, sizeof bytes, 0), 10);
  EXPECT_STREQ(bytes, "the module");
}

// Each name of the relative path must be a plain one: none leads out of the
// directories checked, and none opens another file than the one it names.
TEST(TrustedFile, ANameOnTheWayThatIsNotAPlainOneIsRefused) {
  using namespace std::string_literals;
  const test::TempDir work;
  const fs::path bin = work.path() / "bin";
  test::makeInstallationDirectory(bin / "sub");
  // What each refused path would reach if its names were taken as they stand.
  for (const fs::path& program : {bin / "program", work.path() / "program"}) {
    test::writeText(program, "#!/bin/sh\n");
    fs::permissions(program, static_cast<fs::perms>(0755));
  }
  const struct {
    std::string relativePath;
    std::string shown;  // the path named in the error, up to the name refused
  } cases[] = {
      {"", bin.string() + "/"},
      {".", (bin / ".").string()},
      {"..", (bin / "..").string()},
      {"../program", (bin / "..").string()},
      {"sub/../program", (bin / "sub/..").string()},
      {"./program", (bin / ".").string()},
      {"sub//program", (bin / "sub").string() + "/"},
      {"sub/", (bin / "sub").string() + "/"},
      {"program\0x"s, (bin / "program").string() + "\0x"s},
      {"sub\0x/program"s, (bin / "sub").string() + "\0x"s},
  };
  for (const auto& c : cases) {
    const Result<TrustedFile> opened = openTrustedFile(bin, c.relativePath, TrustedUse::run);
    ASSERT_FALSE(opened) << ::testing::PrintToString(c.relativePath);
    EXPECT_EQ(opened.error().description(), c.shown + ": not a plain file name")
        << ::testing::PrintToString(c.relativePath);
  }
  EXPECT_TRUE(openTrustedFile(bin, "program", TrustedUse::run));
}

}  // namespace
}  // namespace quilmare
