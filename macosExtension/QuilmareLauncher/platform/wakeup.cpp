// SPDX-License-Identifier: Apache-2.0
#include "platform/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/system_calls.h"

namespace quilmare {

namespace {

// Polls `wakeDescriptor` (none when negative) and what `events` names until
// one is ready or the deadline has come. Whether it ended for `events`; a
// wake-up that came is taken.
bool await(int wakeDescriptor, ServiceEvents& events) {
  std::vector<pollfd> watched{{wakeDescriptor, POLLIN, 0}};
  for (const AwaitedDescriptor& awaited : events.descriptors) watched.push_back({awaited.descriptor, awaited.events, 0});
  // A negative descriptor is skipped by poll.
  const int ready = pollUntil(watched.data(), watched.size(), events.deadline);
  if (ready < 0) return true;  // no memory for the poll: let the caller look for itself
  if (watched[0].revents != 0) {
    // Taking the count can only fail when another wait took it first.
    std::uint64_t count = 0;
    (void)retryOnInterrupt([&] { return read(wakeDescriptor, &count, sizeof count); });
  }
  bool any = false;
  for (std::size_t i = 0; i < events.descriptors.size(); ++i) {
    events.descriptors[i].ready = watched[i + 1].revents;
    any = any || watched[i + 1].revents != 0;
  }
  return ready == 0 || any;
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
  (void)retryOnInterrupt([&] { return write(fd_.get(), &one, sizeof one); });
}

bool Wakeup::wait(ServiceEvents& events) const { return await(fd_.get(), events); }

void awaitEvents(ServiceEvents& events) { (void)await(-1, events); }

}  // namespace quilmare
