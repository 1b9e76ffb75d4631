// SPDX-License-Identifier: Apache-2.0
#include "platform/path.h"

#include <gtest/gtest.h>

namespace quilmare {
namespace {

TEST(Path, WithoutTrailingSlashes) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/b/", "/a/b"}, {"/a//", "/a"}, {"/a", "/a"}, {"/", ""}, {"//", ""}, {"a/", "a"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutTrailingSlashes(c.path), c.expected) << c.path;
}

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

TEST(Path, AppendingPathComponent) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"/a", "/a/x"}, {"/a/", "/a/x"}, {"/", "/x"}, {"", "x"}, {"a", "a/x"}, {".", "./x"}};
  for (const auto& c : cases) EXPECT_EQ(appendingPathComponent(c.path, "x"), c.expected) << c.path;
}

}  // namespace
}  // namespace quilmare
