// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "connection_settings.h"
#include "tun_device.h"
#include "vpn_plugin_adaptor.h"

// The org.freedesktop.NetworkManager.VPN.Plugin object. Connect brings up a
// tun device of its own that carries no traffic anywhere and reports it to
// NetworkManager as the tunnel, with an address from a documentation range
// that is never the default route; Disconnect removes it. It contacts no
// server and changes nothing of the machine's own routes or addresses.
// It stops, too, when the connection's requester leaves the bus.
//
// Methods answer at once; what NetworkManager is to hear after an answer is
// sent from reportProgress(), which the event loop calls between requests.
class VpnPlugin final : public sdbus::AdaptorInterfaces<org::freedesktop::NetworkManager::VPN::Plugin_adaptor> {
 public:
  explicit VpnPlugin(sdbus::IConnection& connection);
  ~VpnPlugin();

  // Sends what a Connect left to report: the configuration, then "started".
  void reportProgress();
  // Removes the tunnel, if any, and reports "stopped".
  void stop();
  // True once a Connect was taken (so idleness no longer ends the process).
  bool asked() const { return state_ != kInit; }
  // True once the plugin has stopped and its process should exit.
  bool finished() const { return state_ == kStopped; }

 private:
  // NetworkManager's NMVpnServiceState values.
  enum ServiceState : uint32_t { kInit = 1, kStarting = 3, kStarted = 4, kStopping = 5, kStopped = 6 };

  void Connect(const ConnectionSettings& connection) override;
  void ConnectInteractive(const ConnectionSettings& connection,
                          const std::map<std::string, sdbus::Variant>& details) override;
  std::string NeedSecrets(const ConnectionSettings& settings) override;
  void Disconnect() override;
  void SetConfig(const std::map<std::string, sdbus::Variant>& config) override;
  void SetIp4Config(const std::map<std::string, sdbus::Variant>& config) override;
  void SetIp6Config(const std::map<std::string, sdbus::Variant>& config) override;
  void SetFailure(const std::string& reason) override;
  void NewSecrets(const ConnectionSettings& connection) override;
  uint32_t State() override { return state_; }

  void setState(ServiceState state);

  void peerChanged(const std::string& name, const std::string& newOwner);

  // Who asked for Connect: the plugin stops when it leaves the bus, so that
  // a daemon that went away leaves no tunnel behind.
  std::string peer_;
  std::unique_ptr<sdbus::IProxy> busDaemon_;
  ServiceState state_ = kInit;
  bool configPending_ = false;
  uint32_t gateway_ = 0;  // network byte order, as NetworkManager reads it
  std::unique_ptr<TunDevice> tun_;
};
