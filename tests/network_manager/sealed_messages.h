// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>

#include "platform/network_manager/module/network_manager_bus_owners.h"

namespace quilmare::test {

// Messages as they come in: built on a bus and sealed, as the bus seals what
// it sends, for readers to read from their start. The bus is only started,
// on one end of a socket pair, for messages to be made on it: nothing is sent.
class SealedMessages {
 public:
  SealedMessages();
  ~SealedMessages();
  SealedMessages(const SealedMessages&) = delete;
  SealedMessages& operator=(const SealedMessages&) = delete;

  // A message of the arguments that `append` appends (what sd-bus gave,
  // negative when it failed); throws when it could not be made.
  MessageOwner make(const std::function<int(sd_bus_message*)>& append);

 private:
  BusOwner bus_;
  int peer_ = -1;
  std::uint64_t cookie_ = 0;
};

}  // namespace quilmare::test
