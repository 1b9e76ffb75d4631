// SPDX-License-Identifier: Apache-2.0
#include "requester_watch.h"

#include <cstring>

#include "network_manager.h"

// Remembers which bus peer last called Connect and runs a callback when that peer disappears. The
// filter noteConnect stores the sender under the mutex on GDBus's thread; follow, called while the
// Connect is served, copies it and subscribes to ownership changes of that name; ownerChanged then
// filters the signal and runs the callback. The subscription and filter hold a plain pointer to
// the object, so the destructor takes both back.
RequesterWatch::RequesterWatch(GDBusConnection* bus, std::function<void(const std::string&)> gone)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), gone_(std::move(gone)) {
  filter_ = g_dbus_connection_add_filter(bus_, noteConnect, this, nullptr);
}

RequesterWatch::~RequesterWatch() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_dbus_connection_remove_filter(bus_, filter_);
  g_object_unref(bus_);
}

GDBusMessage* RequesterWatch::noteConnect(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
  const char* member = g_dbus_message_get_member(message);
  const char* sender = g_dbus_message_get_sender(message);
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && member != nullptr &&
      sender != nullptr && g_strcmp0(g_dbus_message_get_path(message), NM_VPN_DBUS_PLUGIN_PATH) == 0 &&
      (std::strcmp(member, "Connect") == 0 || std::strcmp(member, "ConnectInteractive") == 0)) {
    auto* watch = static_cast<RequesterWatch*>(self);
    const std::lock_guard<std::mutex> lock(watch->mutex_);
    watch->lastConnectSender_ = sender;
  }
  // A filter that returned null would drop the message, and the call would never be served.
  return message;
}

void RequesterWatch::follow() {
  {
    // The lock covers just the copy, since the filter may be writing the sender at the same
    // moment.
    const std::lock_guard<std::mutex> lock(mutex_);
    peer_ = lastConnectSender_;
  }
  if (peer_.empty() || subscription_ != 0) return;
  subscription_ = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                     "NameOwnerChanged", "/org/freedesktop/DBus", peer_.c_str(),
                                                     G_DBUS_SIGNAL_FLAGS_NONE, ownerChanged, this, nullptr);
}

void RequesterWatch::ownerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                  GVariant* parameters, gpointer self) {
  const char* name = nullptr;
  const char* newOwner = nullptr;
  // "&s" borrows the strings from `parameters`, so they are not freed here; the null skips the old
  // owner.
  g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &newOwner);
  auto* watch = static_cast<RequesterWatch*>(self);
  // An empty new owner means that the name has no owner left.
  if (watch->peer_ != name || newOwner[0] != '\0') return;
  watch->gone_(watch->peer_);
}
