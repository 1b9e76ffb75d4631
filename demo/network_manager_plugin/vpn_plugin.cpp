// SPDX-License-Identifier: Apache-2.0
#include "vpn_plugin.h"

#include <arpa/inet.h>

#include "log.h"

namespace {

const char* const kObjectPath = "/org/freedesktop/NetworkManager/VPN/Plugin";
const char* const kTunPattern = "quilmare%d";
// The tunnel's own address, from a documentation range that no network uses,
// and the gateway reported when the server is no IPv4 literal.
const char* const kTunnelAddress = "198.51.100.1";
const char* const kFallbackGateway = "203.0.113.1";

uint32_t ipv4(const char* text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text, &address) == 1 ? address.s_addr : 0;
}

sdbus::Error vpnError(const std::string& name, const std::string& message) {
  return sdbus::Error("org.freedesktop.NetworkManager.VPN.Error." + name, message);
}

sdbus::Error notSupported(const std::string& method) {
  return sdbus::Error("org.freedesktop.DBus.Error.NotSupported", method + " is not supported by this plugin");
}

}  // namespace

VpnPlugin::VpnPlugin(sdbus::IConnection& connection)
    : AdaptorInterfaces(connection, kObjectPath),
      busDaemon_(sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus")) {
  busDaemon_->uponSignal("NameOwnerChanged")
      .onInterface("org.freedesktop.DBus")
      .call([this](const std::string& name, const std::string&, const std::string& newOwner) {
        peerChanged(name, newOwner);
      });
  busDaemon_->finishRegistration();
  registerAdaptor();
}

void VpnPlugin::peerChanged(const std::string& name, const std::string& newOwner) {
  if (peer_.empty() || name != peer_ || !newOwner.empty()) return;
  log("The connection's requester " + peer_ + " left the bus");
  stop();
}

VpnPlugin::~VpnPlugin() { unregisterAdaptor(); }

void VpnPlugin::setState(ServiceState state) {
  state_ = state;
  try {
    emitStateChanged(state);
  } catch (const sdbus::Error& error) {
    // A bus that is gone hears nothing; the state still holds for this process.
    log("StateChanged(" + std::to_string(state) + "): " + error.getMessage());
  }
}

void VpnPlugin::Connect(const ConnectionSettings& connection) {
  if (state_ != kInit) throw vpnError("WrongState", "this plugin has already been asked to connect");
  VpnSettings vpn;
  std::string error;
  if (!readVpnSettings(connection, vpn, error)) {
    log("Connect refused: " + error);
    throw vpnError("BadArguments", error);
  }
  log("Connect: " + describe(vpn));
  auto tun = std::make_unique<TunDevice>(kTunPattern, error);
  if (!tun->open()) {
    log("Connect failed: " + error);
    throw vpnError("LaunchFailed", error);
  }
  const auto server = vpn.data.find("address");
  gateway_ = server != vpn.data.end() ? ipv4(server->second.c_str()) : 0;
  if (gateway_ == 0) gateway_ = ipv4(kFallbackGateway);
  tun_ = std::move(tun);
  if (const auto* message = getObject().getCurrentlyProcessedMessage()) peer_ = message->getSender();
  configPending_ = true;
  setState(kStarting);
}

void VpnPlugin::ConnectInteractive(const ConnectionSettings& connection,
                                   const std::map<std::string, sdbus::Variant>&) {
  Connect(connection);
}

// Everything the tunnel needs came with the profile; an empty answer tells
// NetworkManager to go on to Connect.
std::string VpnPlugin::NeedSecrets(const ConnectionSettings&) { return ""; }

void VpnPlugin::Disconnect() {
  log("Disconnect");
  stop();
}

// These are for a plugin's own helper processes, which this plugin has none of.
void VpnPlugin::SetConfig(const std::map<std::string, sdbus::Variant>&) { throw notSupported("SetConfig"); }

void VpnPlugin::SetIp4Config(const std::map<std::string, sdbus::Variant>&) { throw notSupported("SetIp4Config"); }

void VpnPlugin::SetIp6Config(const std::map<std::string, sdbus::Variant>&) { throw notSupported("SetIp6Config"); }

void VpnPlugin::SetFailure(const std::string&) { throw notSupported("SetFailure"); }

// Never asked for: this plugin sends no SecretsRequired.
void VpnPlugin::NewSecrets(const ConnectionSettings&) { throw notSupported("NewSecrets"); }

void VpnPlugin::reportProgress() {
  if (!configPending_ || state_ != kStarting) return;
  configPending_ = false;
  // NetworkManager requires the external gateway; with no route out of the
  // base connection it adds no route towards it.
  emitConfig({{"tundev", sdbus::Variant(tun_->name())},
              {"gateway", sdbus::Variant(gateway_)},
              {"has-ip4", sdbus::Variant(true)},
              {"has-ip6", sdbus::Variant(false)}});
  // A host address (/32): no prefix route, and never the default route.
  emitIp4Config({{"address", sdbus::Variant(ipv4(kTunnelAddress))},
                 {"prefix", sdbus::Variant(uint32_t{32})},
                 {"never-default", sdbus::Variant(true)}});
  log("Tunnel " + tun_->name() + " up, " + kTunnelAddress + "/32, never the default route");
  setState(kStarted);
}

void VpnPlugin::stop() {
  if (state_ == kStopped) return;
  if (tun_) {
    setState(kStopping);
    const std::string name = tun_->name();
    tun_.reset();
    log("Tunnel " + name + " removed");
  }
  configPending_ = false;
  setState(kStopped);
}
