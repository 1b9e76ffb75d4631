#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace quilmare
