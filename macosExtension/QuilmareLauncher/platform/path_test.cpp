// SPDX-License-Identifier: Apache-2.0
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmare {
namespace {

// Checks the path functions against tables of inputs and expected results, a failure printing the
// input it came from. The tables put ordinary paths beside the edge cases: the empty path, paths
// of slashes alone, repeated slashes and relative paths.
TEST(Path, WithoutTrailingSlashes) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/b/", "/a/b"}, {"/a//", "/a"}, {"/a", "/a"}, {"/", ""}, {"//", ""}, {"a/", "a"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutTrailingSlashes(c.path), c.expected) << c.path;
}

// The root is its own parent, while a lone relative component such as "a" has the empty path as
// its parent. "a//b" and "//a" check that the slashes before the removed component go with it.
TEST(Path, DeletingLastPathComponent) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"},  {"/", "/"},
      {"a/b", "a"},       {"a", ""},       {"", ""},     {"./a", "."},
      {"a//b", "a"},      {"//a", "/"},    {"//", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(deletingLastPathComponent(c.path), c.expected) << c.path;
}

TEST(Path, LastPathComponent) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/b/c", "c"}, {"/a/b/", "b"}, {"/a", "a"}, {"/", ""}, {"a/b", "b"}, {"a", "a"}, {"", ""}, {"a//b//", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(lastPathComponent(c.path), c.expected) << c.path;
}

// The appended component is "x" throughout. "/" must give "/x" and not "//x", and the empty path
// must not gain a slash, which would turn a relative name into an absolute one.
TEST(Path, AppendingPathComponent) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"/a", "/a/x"}, {"/a/", "/a/x"}, {"/", "/x"}, {"", "x"}, {"a", "a/x"}, {".", "./x"}};
  for (const auto& c : cases) EXPECT_EQ(appendingPathComponent(c.path, "x"), c.expected) << c.path;
}

TEST(Path, IsPlainFileName) {
  using namespace std::string_literals;
  const struct {
    // A std::string with its own length: as a C string, "a\0b" would end at the NUL and be tested
    // as "a".
    std::string name;
    bool plain;
  } cases[] = {
      {"a", true},
      {"com.quilmare.PacketTunnel", true},
      {".hidden", true},
      {"...", true},
      {"a..b", true},
      {"a b", true},
      {"\xc3\xbc", true},
      {"", false},
      {".", false},
      {"..", false},
      {"/", false},
      {"/a", false},
      {"a/", false},
      {"a/b", false},
      {"../a", false},
      {"a\0b"s, false},
      {"\0"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << ::testing::PrintToString(c.name);
}

}  // namespace
}  // namespace quilmare
