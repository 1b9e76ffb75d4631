// SPDX-License-Identifier: Apache-2.0
// nm-quilmare-service: the Quilmare tunnel's NetworkManager VPN plugin.
// NetworkManager starts it with "--bus-name <name>"; it owns exactly that name
// on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), serves one connection
// and exits once the connection has stopped: after Disconnect or a refused
// Connect, on SIGTERM, SIGINT or SIGHUP, when its requester or its bus goes
// away, or when no Connect came within a while of its start.

#include <signal.h>
#include <string.h>

#include <glib-unix.h>

#include <memory>
#include <string>

#include "network_manager.h"

#include "log.h"
#include "requester_watch.h"
#include "vpn_plugin.h"

namespace {

// NetworkManager asks for Connect as soon as the name appears; a process that
// heard nothing by then was started for nothing.
constexpr guint kIdleLimitSeconds = 20;

// Owners of one reference each, let go of at the end of main's scope.
struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct LoopRelease {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using BusOwner = std::unique_ptr<GDBusConnection, ObjectRelease>;
using PluginOwner = std::unique_ptr<NMVpnServicePlugin, ObjectRelease>;
using LoopOwner = std::unique_ptr<GMainLoop, LoopRelease>;

struct Service {
  GMainLoop* loop = nullptr;
  NMVpnServicePlugin* plugin = nullptr;
  int status = 0;
  guint idleSource = 0;
};

bool readBusName(int argc, char** argv, std::string& name) {
  if (argc != 3 || std::string(argv[1]) != "--bus-name" || argv[2][0] == '\0') return false;
  name = argv[2];
  return true;
}

NMVpnServiceState state(NMVpnServicePlugin* plugin) {
  NMVpnServiceState value = NM_VPN_SERVICE_STATE_UNKNOWN;
  g_object_get(plugin, NM_VPN_SERVICE_PLUGIN_STATE, &value, nullptr);
  return value;
}

// Brings the connection down, if there is one; the framework reports "stopped".
void stop(Service& service) {
  if (state(service.plugin) != NM_VPN_SERVICE_STATE_STOPPED) nm_vpn_service_plugin_disconnect(service.plugin, nullptr);
  g_main_loop_quit(service.loop);
}

gboolean stopOnSignal(gpointer data) {
  auto& [service, signal] = *static_cast<std::pair<Service*, int>*>(data);
  log(std::string("Told to stop (") + ::strsignal(signal) + ")");
  stop(*service);
  return G_SOURCE_CONTINUE;
}

gboolean idleLimit(gpointer data) {
  auto* service = static_cast<Service*>(data);
  service->idleSource = 0;
  if (state(service->plugin) == NM_VPN_SERVICE_STATE_INIT) {
    log("No Connect within " + std::to_string(kIdleLimitSeconds) + " seconds of start; exiting");
    stop(*service);
  }
  return G_SOURCE_REMOVE;
}

void stateChanged(NMVpnServicePlugin*, guint state, gpointer data) {
  if (state == NM_VPN_SERVICE_STATE_STOPPED) g_main_loop_quit(static_cast<Service*>(data)->loop);
}

void busClosed(GDBusConnection*, gboolean, GError* error, gpointer data) {
  auto* service = static_cast<Service*>(data);
  // Nothing can reach this plugin any more.
  log(std::string("bus: ") + (error != nullptr ? error->message : "closed"));
  service->status = 1;
  stop(*service);
}

// True when this process, not another, is the primary owner of `name`: the
// framework asks for the name without saying that it was only queued.
bool ownsName(GDBusConnection* bus, const std::string& name, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
  if (reply == nullptr) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  const char* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  const bool ours = g_strcmp0(owner, g_dbus_connection_get_unique_name(bus)) == 0;
  if (!ours) error = "the name is owned by another connection";
  g_variant_unref(reply);
  return ours;
}

}  // namespace

int main(int argc, char** argv) {
  std::string busName;
  if (!readBusName(argc, argv, busName)) {
    log("usage: nm-quilmare-service --bus-name NAME\n"
        "NetworkManager starts this VPN plugin itself and names the bus name it must own.");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  GError* failure = nullptr;
  // The framework serves on this same shared connection.
  const BusOwner bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure));
  if (!bus) {
    log("requestName(" + busName + "): " + failure->message);
    g_error_free(failure);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  const LoopOwner loop(g_main_loop_new(nullptr, FALSE));
  Service service;
  service.loop = loop.get();
  RequesterWatch requester(bus.get(), [&service](const std::string& peer) {
    log("The connection's requester " + peer + " left the bus");
    stop(service);
  });
  std::string error;
  const PluginOwner plugin(newVpnPlugin(busName, requester, error));
  service.plugin = plugin.get();
  if (!plugin || !ownsName(bus.get(), busName, error)) {
    log("requestName(" + busName + "): " + error);
    return 1;
  }
  log("Serving as " + busName);

  g_signal_connect(service.plugin, "state-changed", G_CALLBACK(stateChanged), &service);
  g_signal_connect(bus.get(), "closed", G_CALLBACK(busClosed), &service);
  std::pair<Service*, int> stops[] = {{&service, SIGTERM}, {&service, SIGINT}, {&service, SIGHUP}};
  guint stopSources[3];
  for (int i = 0; i < 3; ++i) stopSources[i] = g_unix_signal_add(stops[i].second, stopOnSignal, &stops[i]);
  service.idleSource = g_timeout_add_seconds(kIdleLimitSeconds, idleLimit, &service);

  g_main_loop_run(service.loop);

  if (service.idleSource != 0) g_source_remove(service.idleSource);
  for (const guint source : stopSources) g_source_remove(source);
  // What the framework sent last ("stopped") leaves before the process does.
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  return service.status;
}
