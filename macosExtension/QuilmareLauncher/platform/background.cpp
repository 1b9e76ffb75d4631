#include "platform/background.h"

#include <pthread.h>

#include <memory>

namespace quilmare {

namespace {

void* runWork(void* argument) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return nullptr;
}

}  // namespace

Status runInBackground(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, runWork, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return systemError("pthread_create", "background work", error);
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace quilmare
