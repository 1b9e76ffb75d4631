// SPDX-License-Identifier: Apache-2.0
#include "platform/serial_queue.h"

#include <exception>
#include <new>
#include <system_error>

namespace quilmare {

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

Status SerialQueue::submit(std::function<void()> job) {
  int threadError = 0;
  {
    std::lock_guard lock(mutex_);
    try {
      jobs_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
      return failedUnexpectedly(std::current_exception());
    }
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& failed) {
        // Nothing would ever run it: the caller learns so now.
        threadError = failed.code().value();
        job = std::move(jobs_.back());
        jobs_.pop_back();
      }
    }
  }
  // Dropped outside the lock: what it holds may submit again as it goes.
  if (threadError != 0) {
    job = nullptr;
    return systemError("pthread_create", "serial queue", threadError);
  }
  wake_.notify_one();
  return {};
}

bool SerialQueue::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return jobs_.empty() && !busy_; });
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Nothing may leave the thread; the queue goes on with the next job.
    }
    // The job's captures are released before the queue counts as idle.
    job = nullptr;
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace quilmare
