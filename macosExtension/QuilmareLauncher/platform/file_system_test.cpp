#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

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
      {"/home/someone", "/home/someone"}, {"/home/someone//", "/home/someone"}, {"/", ""},
      {"", entry},                        {"relative/home", entry},            {nullptr, entry},
  };
  for (const auto& c : cases) {
    if (c.home) {
      setenv("HOME", c.home, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(homeDirectory(), c.expected) << (c.home ? c.home : "(unset)");
  }
  if (saved) setenv("HOME", saved->c_str(), 1);
}

}  // namespace
}  // namespace quilmare
