// SPDX-License-Identifier: Apache-2.0
#include "platform/background.h"

#include <pthread.h>

namespace quilmare {

struct BackgroundThread::State {
  std::function<void()> work;
  pthread_t thread{};
  bool joined = false;
};

namespace {

void* runWork(void* argument) {
  static_cast<std::function<void()>*>(argument)->operator()();
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<BackgroundThread>> BackgroundThread::start(std::function<void()> work) {
  // Everything the thread uses is made before it exists: nothing that fails
  // afterwards can free it under the thread.
  auto state = std::make_unique<State>();
  state->work = std::move(work);
  std::unique_ptr<BackgroundThread> thread(new BackgroundThread(std::move(state)));
  const int error = pthread_create(&thread->state_->thread, nullptr, runWork, &thread->state_->work);
  if (error != 0) {
    thread->state_->joined = true;  // there is no thread to join
    return systemError("pthread_create", "background work", error);
  }
  return thread;
}

BackgroundThread::BackgroundThread(std::unique_ptr<State> state) : state_(std::move(state)) {}

BackgroundThread::~BackgroundThread() { join(); }

void BackgroundThread::join() {
  if (state_->joined) return;
  // A thread that runs and was never joined: it cannot fail.
  (void)pthread_join(state_->thread, nullptr);
  state_->joined = true;
}

}  // namespace quilmare
