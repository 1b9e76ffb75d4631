// SPDX-License-Identifier: Apache-2.0
#include "platform/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace quilmare {

namespace {

// Polls `wakeDescriptor` (none when negative) and what `events` names until
// one is ready or the deadline has come. Whether it ended for `events`; a
// wake-up that came is taken.
bool await(int wakeDescriptor, ServiceEvents& events) {
  std::vector<pollfd> watched{{wakeDescriptor, POLLIN, 0}};
  for (const AwaitedDescriptor& awaited : events.descriptors) watched.push_back({awaited.descriptor, awaited.events, 0});
  for (;;) {
    int timeout = -1;
    if (events.deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*events.deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0,
                                                                            std::numeric_limits<int>::max()));
    }
    // A negative descriptor is skipped by poll.
    const int ready = poll(watched.data(), watched.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // no memory for the poll: let the caller look for itself
    }
    if (watched[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!read(wakeDescriptor, &count, sizeof count);
    }
    bool any = false;
    for (std::size_t i = 0; i < events.descriptors.size(); ++i) {
      events.descriptors[i].ready = watched[i + 1].revents;
      any = any || watched[i + 1].revents != 0;
    }
    return ready == 0 || any;
  }
}

}  // namespace

Result<Wakeup> Wakeup::make() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return systemError("eventfd", "wake-up", errno);
  return Wakeup(Descriptor(fd));
}

void Wakeup::wake() const {
  const std::uint64_t one = 1;
  // Fails only when the counter is full, and then a wake-up is pending anyway.
  (void)!write(fd_.get(), &one, sizeof one);
}

bool Wakeup::wait(ServiceEvents& events) const { return await(fd_.get(), events); }

void awaitEvents(ServiceEvents& events) { (void)await(-1, events); }

}  // namespace quilmare
