// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace quilmare {

// Owners of one reference each to sd-bus's objects, let go of at the end of
// their scope. A slot holds its bus: slots go before the bus they were made on.
struct BusRelease {
  // What was queued to send goes out before the connection closes.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageRelease {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotRelease {
  // A call's slot let go of before its answer came drops the answer; a
  // match's removes the match.
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusOwner = std::unique_ptr<sd_bus, BusRelease>;
using MessageOwner = std::unique_ptr<sd_bus_message, MessageRelease>;
using SlotOwner = std::unique_ptr<sd_bus_slot, SlotRelease>;

// Another reference to `message`.
inline MessageOwner shareMessage(sd_bus_message* message) { return MessageOwner(sd_bus_message_ref(message)); }

// An error that sd-bus fills in, freed at the end of its scope.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* get() { return &error_; }
  const sd_bus_error& operator*() const { return error_; }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace quilmare
