// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <gio/gio.h>

// Follows who asked this plugin to connect: `gone` runs, in the main loop,
// once that peer has left the bus, so that a NetworkManager that went away
// leaves no tunnel behind.
class RequesterWatch {
 public:
  RequesterWatch(GDBusConnection* bus, std::function<void(const std::string& peer)> gone);
  ~RequesterWatch();
  RequesterWatch(const RequesterWatch&) = delete;
  RequesterWatch& operator=(const RequesterWatch&) = delete;

  // Starts following the sender of the Connect being served.
  void follow();

 private:
  static GDBusMessage* noteConnect(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self);
  static void ownerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer self);

  GDBusConnection* bus_;
  std::function<void(const std::string&)> gone_;
  guint filter_ = 0;
  guint subscription_ = 0;
  std::string peer_;
  // The filter runs on GDBus's own thread and notes each Connect's sender
  // before the call reaches the main loop.
  std::mutex mutex_;
  std::string lastConnectSender_;
};
