// SPDX-License-Identifier: Apache-2.0
#include "platform/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/path.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

// What the user database holds for the effective user.
struct UserEntry {
  std::string name;
  std::string home;
};

// The entry, read into a buffer grown until it holds it (an entry may be
// larger than the size the system suggests).
Result<UserEntry> effectiveUserEntry() {
  const uid_t user = geteuid();
  std::vector<char> buffer(1024);
  for (;;) {
    // The strings that getpwuid_r sets in `entry` point into `buffer`, so they hold only until the
    // buffer is resized or goes out of scope.
    passwd entry{};
    passwd* found = nullptr;
    const int error =
        retryOnInterruptCode([&] { return getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found); });
    // Doubles from 1 KiB up to 1 MiB: at 524288 bytes it grows once more, at 1048576 ERANGE is
    // reported as an error, which bounds the loop.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return systemError("getpwuid_r", std::to_string(user), error);
    // A missing user is no failure to getpwuid_r: it returns 0 and leaves `found` null.
    if (found == nullptr) return Error("getpwuid_r(" + std::to_string(user) + "): no such user");
    // Copies both strings before the buffer goes; a null field becomes "", which the callers test
    // for.
    return UserEntry{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : ""};
  }
}

}  // namespace

unsigned effectiveUserId() { return geteuid(); }

Result<std::string> effectiveUserName() {
  Result<UserEntry> entry = effectiveUserEntry();
  if (!entry) return entry.error();
  if (entry->name.empty()) return Error("getpwuid_r(" + std::to_string(geteuid()) + "): no such user");
  return std::move(entry->name);
}

Result<std::string> knownHomeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME has '\0' as its first character, so it falls through to the database just as a
  // relative one does.
  if (home != nullptr && home[0] == '/') return withoutTrailingSlashes(home);
  const Result<UserEntry> entry = effectiveUserEntry();
  if (!entry) return Error("the home directory is unknown: " + entry.error().description());
  // Tested before the slashes are stripped: a home of "/" passes here and then becomes "".
  if (!entry->home.starts_with('/')) {
    return Error("the home directory is unknown: user " + std::to_string(geteuid()) + " has no absolute home");
  }
  return withoutTrailingSlashes(entry->home);
}

std::string homeDirectory() {
  Result<std::string> home = knownHomeDirectory();
  return home ? std::move(*home) : std::string();
}

}  // namespace quilmare
