// SPDX-License-Identifier: Apache-2.0
#include "network_manager/sealed_messages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace quilmare::test {

SealedMessages::SealedMessages() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
  peer_ = ends[1];
  sd_bus* made = nullptr;
  int done = sd_bus_new(&made);
  bus_.reset(made);
  if (done >= 0) {
    done = sd_bus_set_fd(bus_.get(), ends[0], ends[0]);
  } else {
    close(ends[0]);
  }
  if (done >= 0) done = sd_bus_start(bus_.get());
  if (done < 0) {
    close(peer_);
    throw std::runtime_error("a bus to build messages on: " + std::string(std::strerror(-done)));
  }
}

// The peer goes first: the bus then finds itself closed at once instead of
// awaiting, in its flush, the answer of an authentication never made.
SealedMessages::~SealedMessages() { close(peer_); }

MessageOwner SealedMessages::make(const std::function<int(sd_bus_message*)>& append) {
  sd_bus_message* made = nullptr;
  int done = sd_bus_message_new_signal(bus_.get(), &made, "/org/freedesktop/NetworkManager", "com.example.Test", "T");
  MessageOwner message(made);
  if (done >= 0) done = append(message.get());
  if (done >= 0) done = sd_bus_message_seal(message.get(), ++cookie_, 0);
  if (done < 0) throw std::runtime_error("building a message: " + std::string(std::strerror(-done)));
  return message;
}

}  // namespace quilmare::test
