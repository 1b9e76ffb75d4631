// SPDX-License-Identifier: Apache-2.0
// What a start costs the local service's store, counted by the kernel as the
// built launcher goes: it reads the store for its listing and for its load
// back, and writes it once, renamed into place.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>

#include "test_support.h"

namespace quilmare::test {
namespace {

// The opens of "preferences.json" and the renames onto it in a directory, as
// inotify reports them.
class StoreAccesses {
 public:
  explicit StoreAccesses(const fs::path& store) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(inotify_add_watch(fd_, store.c_str(), IN_OPEN | IN_MOVED_TO), 0) << store;
  }
  ~StoreAccesses() { close(fd_); }

  struct Counts {
    int opens = 0;
    int renames = 0;
  };
  // What came since the last call.
  Counts take() {
    Counts counts;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return counts;
      for (const char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string_view(event->name) == "preferences.json") {
          counts.opens += (event->mask & IN_OPEN) != 0;
          counts.renames += (event->mask & IN_MOVED_TO) != 0;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

TEST(StoreReads, AStartReadsTheStoreTwiceAtMostAndRenamesItIntoPlaceOnce) {
  TempDir root;
  const fs::path home = root.path() / "home";
  Installation installation(root.path() / "install");
  installProvider(installation);
  fs::create_directories(dataDirectory(home));
  writeText(settingsFile(home), R"({"address": "vpn.example.net"})");
  // The store is there before the launcher, so that every access is seen.
  fs::create_directories(vpnStore(home));
  StoreAccesses accesses(vpnStore(home));
  const auto run = startHeldLauncher(installation.launcher, home, root.path() / "ready");
  std::string record;
  for (const char* which : {"first", "later"}) {
    SCOPED_TRACE(which);
    (void)accesses.take();
    ASSERT_EQ(sendCommand(controlSocket(home), "start"), "");
    // The provider's record, of a new provider each time, is written last of
    // all that the start does.
    ASSERT_TRUE(eventually([&] {
      const std::vector<fs::path> records = tunnelRecords(home);
      return records.size() == 1 && readText(records.front()) != record;
    }));
    record = readText(tunnelRecords(home).front());
    const StoreAccesses::Counts counts = accesses.take();
    EXPECT_LE(counts.opens, 2);
    EXPECT_EQ(counts.renames, 1);
    ASSERT_EQ(sendCommand(controlSocket(home), "status"), "connected\n");
  }
  run->release();
  EXPECT_EQ(run->wait(), 0);
  killRecordedTunnels(home);
}

}  // namespace
}  // namespace quilmare::test
