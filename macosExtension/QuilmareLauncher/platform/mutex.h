// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

namespace quilmare {

// A mutex whose holders clang can check: members it guards say so with
// GUARDED_BY, functions that need it held with REQUIRES.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds `mutex` for its lifetime. A wait on a condition lets go of it while
// it waits and holds it again when it returns, so that, as far as the code
// around it sees, it is held throughout; what the condition waits for is
// checked by the caller, in a loop, with the mutex held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits until `condition` is told, or for no reason.
  void wait(std::condition_variable& condition) { condition.wait(lock_); }

  // As wait, until `deadline` at the latest: false when that has come.
  bool waitUntil(std::condition_variable& condition, std::chrono::steady_clock::time_point deadline) {
    return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace quilmare
