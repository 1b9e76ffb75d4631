// SPDX-License-Identifier: Apache-2.0
#include "platform/serial_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quilmare {
namespace {

std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

TEST(SerialQueueTest, AThrowingJobEndsOnlyItselfAndTheNextJobsRunInOrder) {
  SerialQueue queue;
  std::vector<std::string> ran;  // touched only by the queue's thread until it is idle
  std::thread::id worker;
  EXPECT_TRUE(queue.submit([&] {
    ran.push_back("first");
    worker = std::this_thread::get_id();
  }).ok());
  EXPECT_TRUE(queue.submit([&] {
    ran.push_back("throws");
    throw std::runtime_error("a failing job");
  }).ok());
  EXPECT_TRUE(queue.submit([] { throw 42; }).ok());  // not even an exception class
  EXPECT_TRUE(queue.submit([&] {
    ran.push_back("last");
    EXPECT_EQ(std::this_thread::get_id(), worker);
  }).ok());
  ASSERT_TRUE(queue.waitUntilIdle(soon()));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "throws", "last"}));
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueueTest, IdleOnlyWhenTheJobsThatJobsQueueHaveRun) {
  SerialQueue queue;
  std::atomic<int> depth{0};
  std::function<void()> nest = [&] {
    if (++depth < 5) {
      EXPECT_TRUE(queue.submit(nest).ok());
    }
  };
  EXPECT_TRUE(queue.submit(nest).ok());
  ASSERT_TRUE(queue.waitUntilIdle(soon()));
  EXPECT_EQ(depth.load(), 5);
}

TEST(SerialQueueTest, NotIdleAtTheDeadlineWhileAJobRuns) {
  SerialQueue queue;
  std::atomic<bool> release{false};
  EXPECT_TRUE(queue.submit([&] {
    while (!release) std::this_thread::yield();
  }).ok());
  EXPECT_FALSE(queue.waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  release = true;
  EXPECT_TRUE(queue.waitUntilIdle(soon()));
}

TEST(SerialQueueTest, DestructionRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(queue.submit([&] { ++ran; }).ok());
    }
  }
  EXPECT_EQ(ran.load(), 3);
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// In a child of the test: submits with no room left in the address space for
// a thread's stack, a limit that holds for root too, and exits with 0 when
// the submit failed and dropped the job.
[[noreturn]] void submitWithoutRoomForAThread() {
  SerialQueue queue;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  const Status queued = queue.submit([held = std::move(held)] {});
  held.reset();
  const bool refused = !queued && queued.error().description().starts_with("pthread_create(serial queue): ");
  std::_Exit(refused && watch.expired() ? 0 : 1);
}

// A sanitizer's runtime needs more address space than such a limit leaves.
TEST(SerialQueueTest, ASubmitThatFindsNoThreadToRunTheJobFailsAndDropsIt) {
  // A fresh process: one forked from this one could reuse a stack that an
  // earlier test's thread left cached.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(submitWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace quilmare
