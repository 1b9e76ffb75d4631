// SPDX-License-Identifier: Apache-2.0
#include "vpn_plugin.h"

#include <arpa/inet.h>

#include <memory>

#include "connection_settings.h"
#include "credentials.h"
#include "log.h"
#include "tun_device.h"
#include "tunnel_settings_check.h"

namespace {

const char* const kTunPattern = "quilmare%d";
// The tunnel's own address, from a documentation range that no network uses,
// and the gateway reported when the server is no IPv4 literal.
const char* const kTunnelAddress = "198.51.100.1";
const char* const kFallbackGateway = "203.0.113.1";

uint32_t ipv4(const char* text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text, &address) == 1 ? address.s_addr : 0;
}

}  // namespace

// The GObject subclass: what is the demo's own beside the framework's.
struct QuilmareVpnPlugin {
  NMVpnServicePlugin parent;
  RequesterWatch* requester;
  // GObject allocates the instance as plain memory, running no constructor:
  // the owner of the device lives on the heap, made in _init, freed in finalize.
  std::unique_ptr<TunDevice>* tun;
  uint32_t gateway;  // network byte order, as NetworkManager reads it
  guint reportSource;
};

struct QuilmareVpnPluginClass {
  NMVpnServicePluginClass parent;
};

G_DEFINE_TYPE(QuilmareVpnPlugin, quilmare_vpn_plugin, NM_TYPE_VPN_SERVICE_PLUGIN)

namespace {

QuilmareVpnPlugin* self(NMVpnServicePlugin* plugin) { return reinterpret_cast<QuilmareVpnPlugin*>(plugin); }

gboolean refuse(GError** error, int code, const std::string& why) {
  g_set_error_literal(error, NM_VPN_PLUGIN_ERROR, code, why.c_str());
  return FALSE;
}

// Sends the configuration once the framework has taken the Connect (and so
// has the state "starting"); the framework then reports "started".
gboolean reportConfig(gpointer data) {
  auto* plugin = static_cast<QuilmareVpnPlugin*>(data);
  plugin->reportSource = 0;
  const std::string device = (*plugin->tun)->name();

  // NetworkManager requires the external gateway; with no route out of the
  // base connection it adds no route towards it.
  GVariantBuilder config;
  g_variant_builder_init(&config, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&config, "{sv}", NM_VPN_PLUGIN_CONFIG_TUNDEV, g_variant_new_string(device.c_str()));
  g_variant_builder_add(&config, "{sv}", NM_VPN_PLUGIN_CONFIG_EXT_GATEWAY, g_variant_new_uint32(plugin->gateway));
  g_variant_builder_add(&config, "{sv}", NM_VPN_PLUGIN_CONFIG_HAS_IP4, g_variant_new_boolean(TRUE));
  g_variant_builder_add(&config, "{sv}", NM_VPN_PLUGIN_CONFIG_HAS_IP6, g_variant_new_boolean(FALSE));
  nm_vpn_service_plugin_set_config(&plugin->parent, g_variant_builder_end(&config));

  // A host address (/32): no prefix route, and never the default route.
  GVariantBuilder ip4;
  g_variant_builder_init(&ip4, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&ip4, "{sv}", NM_VPN_PLUGIN_IP4_CONFIG_ADDRESS, g_variant_new_uint32(ipv4(kTunnelAddress)));
  g_variant_builder_add(&ip4, "{sv}", NM_VPN_PLUGIN_IP4_CONFIG_PREFIX, g_variant_new_uint32(32));
  g_variant_builder_add(&ip4, "{sv}", NM_VPN_PLUGIN_IP4_CONFIG_NEVER_DEFAULT, g_variant_new_boolean(TRUE));
  log("Tunnel " + device + " up, " + kTunnelAddress + "/32, never the default route");
  nm_vpn_service_plugin_set_ip4_config(&plugin->parent, g_variant_builder_end(&ip4));
  return G_SOURCE_REMOVE;
}

gboolean connectTunnel(NMVpnServicePlugin* base, NMConnection* connection, GError** error) {
  QuilmareVpnPlugin* plugin = self(base);
  VpnSettings vpn;
  std::string why;
  if (!readVpnSettings(connection, vpn, why)) {
    log("Connect refused: " + why);
    return refuse(error, NM_VPN_PLUGIN_ERROR_BAD_ARGUMENTS, why);
  }
  log("Connect: " + describe(vpn));
  if (const auto unusable = whyUnusable(vpn.data)) {
    log("Connect refused: " + *unusable);
    return refuse(error, NM_VPN_PLUGIN_ERROR_BAD_ARGUMENTS, *unusable);
  }
  auto tun = std::make_unique<TunDevice>(kTunPattern, why);
  if (!tun->open()) {
    log("Connect failed: " + why);
    return refuse(error, NM_VPN_PLUGIN_ERROR_LAUNCH_FAILED, why);
  }
  plugin->gateway = ipv4(vpn.data["address"].c_str());
  if (plugin->gateway == 0) plugin->gateway = ipv4(kFallbackGateway);
  *plugin->tun = std::move(tun);
  plugin->requester->follow();
  plugin->reportSource = g_idle_add(reportConfig, plugin);
  return TRUE;
}

// The details say what the requester could show; the tunnel needs nothing of them.
gboolean connectTunnelInteractive(NMVpnServicePlugin* base, NMConnection* connection, GVariant*, GError** error) {
  return connectTunnel(base, connection, error);
}

// Asks NetworkManager, and through it the user's secret agents, for the
// "vpn" setting's secrets while a credential that is required is missing.
gboolean needSecrets(NMVpnServicePlugin*, NMConnection* connection, const char** settingName, GError** error) {
  VpnSettings vpn;
  std::string why;
  if (!readVpnSettings(connection, vpn, why)) return refuse(error, NM_VPN_PLUGIN_ERROR_INVALID_CONNECTION, why);
  const auto missing = missingCredentials(vpn.data, vpn.secrets);
  if (missing.empty()) return FALSE;
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  log("NeedSecrets: the connection lacks " + names);
  *settingName = NM_SETTING_VPN_SETTING_NAME;
  return TRUE;
}

gboolean disconnectTunnel(NMVpnServicePlugin* base, GError**) {
  QuilmareVpnPlugin* plugin = self(base);
  if (plugin->reportSource != 0) g_source_remove(plugin->reportSource);
  plugin->reportSource = 0;
  if (*plugin->tun) {
    const std::string name = (*plugin->tun)->name();
    plugin->tun->reset();
    log("Tunnel " + name + " removed");
  }
  return TRUE;
}

void finalize(GObject* object) {
  QuilmareVpnPlugin* plugin = self(NM_VPN_SERVICE_PLUGIN(object));
  if (plugin->reportSource != 0) g_source_remove(plugin->reportSource);
  delete plugin->tun;
  G_OBJECT_CLASS(quilmare_vpn_plugin_parent_class)->finalize(object);
}

}  // namespace

static void quilmare_vpn_plugin_init(QuilmareVpnPlugin* plugin) {
  plugin->tun = new std::unique_ptr<TunDevice>();
}

static void quilmare_vpn_plugin_class_init(QuilmareVpnPluginClass* type) {
  G_OBJECT_CLASS(type)->finalize = finalize;
  type->parent.connect = connectTunnel;
  type->parent.connect_interactive = connectTunnelInteractive;
  type->parent.need_secrets = needSecrets;
  type->parent.disconnect = disconnectTunnel;
}

NMVpnServicePlugin* newVpnPlugin(const std::string& busName, RequesterWatch& requester, std::string& error) {
  GError* failure = nullptr;
  // The framework's own peer watch stays off: the requester watch does it
  // and says so in the log.
  auto* plugin = static_cast<QuilmareVpnPlugin*>(
      g_initable_new(quilmare_vpn_plugin_get_type(), nullptr, &failure, NM_VPN_SERVICE_PLUGIN_DBUS_SERVICE_NAME,
                     busName.c_str(), NM_VPN_SERVICE_PLUGIN_DBUS_WATCH_PEER, FALSE, nullptr));
  if (plugin == nullptr) {
    error = failure != nullptr ? failure->message : "unknown error";
    g_clear_error(&failure);
    return nullptr;
  }
  plugin->requester = &requester;
  return &plugin->parent;
}
