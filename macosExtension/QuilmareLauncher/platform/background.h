// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>

#include "platform/error.h"

namespace quilmare {

// Work running on a thread of its own, alongside the thread that started it.
class BackgroundThread {
 public:
  // Starts `work` on a new thread; an error when no thread can be had.
  static Result<std::unique_ptr<BackgroundThread>> start(std::function<void()> work);

  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;
  // Waits for the work to end if `join` has not.
  ~BackgroundThread();

  // Waits until the work has returned; what it did happens before this returns.
  void join();

 private:
  struct State;
  explicit BackgroundThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quilmare
