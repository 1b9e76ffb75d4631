// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/vpn_configuration_service.h"

namespace quilmare {

// How one thread waits for what other threads hand it, beside what its
// service waits for: a wake-up sent before the wait makes it return at once,
// so none is lost between looking for work and waiting.
class Wakeup {
 public:
  static Result<Wakeup> make();

  // Ends the current or the next wait. From any thread.
  void wake() const;

  // Waits until woken, one of `events`' descriptors is ready (which each
  // one's `ready` then tells), or its deadline has come. Whether it ended for
  // `events`.
  bool wait(ServiceEvents& events) const;

 private:
  explicit Wakeup(Descriptor fd) : fd_(std::move(fd)) {}
  Descriptor fd_;
};

// Waits until one of `events`' descriptors is ready (which each one's
// `ready` then tells) or its deadline has come.
void awaitEvents(ServiceEvents& events);

}  // namespace quilmare
