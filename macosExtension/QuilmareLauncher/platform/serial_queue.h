// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/error.h"

namespace quilmare {

// Jobs run one after another on a thread of their own, made when the first
// job comes. A job that throws ends that job only. Destruction runs what is
// queued (and what those jobs queue), then ends the thread.
class SerialQueue {
 public:
  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue();

  // Queues `job`; an error, and `job` dropped unrun, when there was no
  // memory to queue it or no thread to run it.
  [[nodiscard]] Status submit(std::function<void()> job);

  // Waits until no job is queued or running, or `deadline` has come; whether
  // the queue is idle.
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace quilmare
