// SPDX-License-Identifier: Apache-2.0
// nm-quilmare-service: the Quilmare tunnel's NetworkManager VPN plugin.
// NetworkManager starts it with "--bus-name <name>"; it owns exactly that name
// on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), serves one connection
// and exits after Disconnect, on SIGTERM, SIGINT or SIGHUP, when its bus goes
// away, or when no Connect came within a while of its start.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "log.h"
#include "vpn_plugin.h"

namespace {

// NetworkManager asks for Connect as soon as the name appears; a process that
// heard nothing by then was started for nothing.
constexpr std::chrono::seconds kIdleLimit{20};

bool readBusName(int argc, char** argv, std::string& name) {
  if (argc != 3 || std::string(argv[1]) != "--bus-name" || argv[2][0] == '\0') return false;
  name = argv[2];
  return true;
}

int signalDescriptor() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  return ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Serves requests until the plugin has finished, a stop signal comes, or the
// plugin stays unasked past the idle limit. Returns the exit status.
int serve(sdbus::IConnection& bus, VpnPlugin& plugin, int signals) {
  const auto idleEnd = std::chrono::steady_clock::now() + kIdleLimit;
  for (;;) {
    while (bus.processPendingRequest()) {
    }
    plugin.reportProgress();
    if (plugin.finished()) return 0;

    const auto data = bus.getEventLoopPollData();
    int timeout = data.getPollTimeout();
    if (!plugin.asked()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(idleEnd - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        log("No Connect within " + std::to_string(kIdleLimit.count()) + " seconds of start; exiting");
        return 0;
      }
      const int idle = static_cast<int>(left.count());
      timeout = timeout < 0 ? idle : std::min(timeout, idle);
    }
    pollfd waits[2] = {{data.fd, data.events, 0}, {signals, POLLIN, 0}};
    if (::poll(waits, 2, timeout) < 0 && errno != EINTR) {
      log(std::string("poll(bus): ") + std::strerror(errno));
      plugin.stop();
      return 1;
    }
    signalfd_siginfo info{};
    if (waits[1].revents != 0 && ::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      log(std::string("Told to stop (") + ::strsignal(static_cast<int>(info.ssi_signo)) + ")");
      plugin.stop();
      return 0;
    }
  }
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
  const int signals = signalDescriptor();
  if (signals < 0) {
    log(std::string("signalfd: ") + std::strerror(errno));
    return 1;
  }
  std::unique_ptr<sdbus::IConnection> bus;
  std::unique_ptr<VpnPlugin> plugin;
  try {
    bus = sdbus::createSystemBusConnection();
    // The object is in place before the name appears, so that no call of
    // NetworkManager's finds it missing.
    plugin = std::make_unique<VpnPlugin>(*bus);
    bus->requestName(busName);
  } catch (const sdbus::Error& error) {
    log("requestName(" + busName + "): " + error.getMessage());
    return 1;
  }
  log("Serving as " + busName);
  try {
    return serve(*bus, *plugin, signals);
  } catch (const sdbus::Error& error) {
    // The bus is gone: nothing can reach this plugin any more.
    log("bus: " + error.getMessage());
    plugin->stop();
    return 1;
  }
}
