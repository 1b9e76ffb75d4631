// SPDX-License-Identifier: Apache-2.0
#include "find_jvm_launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace quilmare {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Checks findJvmLauncher against real files in a temporary directory, while the executable path
// and arguments come from a fake ProcessInfo that returns what its constructor was given. The
// fixture creates the files and makes the temporary root the working directory, so relative
// arguments resolve there. Each test then compares the returned path as text, or expects none.
class GivenProcessInfo final : public ProcessInfo {
 public:
  GivenProcessInfo(std::optional<std::string> executable, std::vector<std::string> arguments)
      : executable_(std::move(executable)), arguments_(std::move(arguments)) {}
  std::optional<std::string> executablePath() const override { return executable_; }
  std::vector<std::string> arguments() const override { return arguments_; }

 private:
  std::optional<std::string> executable_;
  std::vector<std::string> arguments_;
};

// Lays out <root>/bin/Quilmare-jvm and <root>/other/Quilmare-jvm and works
// from <root>, so that relative arguments have something to find.
class FindJvmLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"bin", "other"}) {
      fs::create_directories(root.path() / dir);
      // Empty content is enough: the search asks only whether something other than a directory is
      // there.
      test::writeText(root.path() / dir / "Quilmare-jvm", "");
    }
    // Must be read before the switch below, or TearDown would have no way back.
    previous = fs::current_path();
    fs::current_path(root.path());
  }
  // The working directory belongs to the whole process, so later tests would inherit it.
  void TearDown() override { fs::current_path(previous); }

  std::string at(const std::string& relative) const { return (root.path() / relative).string(); }

  TempDir root;
  fs::path previous;
};

TEST_F(FindJvmLauncher, FollowsTheExecutableAndIgnoresTheArguments) {
  EXPECT_EQ(findJvmLauncher(GivenProcessInfo(at("bin/QuilmareLauncher"), {at("other/QuilmareLauncher")})),
            at("bin/Quilmare-jvm"));
  // Nothing creates "empty", yet the argument points at a directory that does hold the file: a
  // known executable path rules out the fallback even when it leads nowhere.
  EXPECT_EQ(findJvmLauncher(GivenProcessInfo(at("empty/QuilmareLauncher"), {at("bin/QuilmareLauncher")})),
            std::nullopt);
}

TEST_F(FindJvmLauncher, FallsBackToTheFirstArgumentOnlyWhenItHoldsASlash) {
  const struct {
    std::vector<std::string> arguments;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{"QuilmareLauncher"}, std::nullopt},  // started by bare name: no search of PATH or the working directory
      {{"bin/QuilmareLauncher", "ignored"}, "bin/Quilmare-jvm"},  // relative stays relative
      {{"./bin/QuilmareLauncher"}, "./bin/Quilmare-jvm"},
      {{"bin//QuilmareLauncher"}, "bin/Quilmare-jvm"},
      {{"/QuilmareLauncher"}, std::nullopt},  // "/Quilmare-jvm" is not there
      {{"missing/QuilmareLauncher"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined, hence the label for the row without arguments.
    const std::string first = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(findJvmLauncher(GivenProcessInfo(std::nullopt, c.arguments)), c.expected) << first;
  }
  EXPECT_EQ(findJvmLauncher(GivenProcessInfo(std::nullopt, {at("bin/QuilmareLauncher")})), at("bin/Quilmare-jvm"));
}

}  // namespace
}  // namespace quilmare
