// SPDX-License-Identifier: Apache-2.0
// The demo packet-tunnel provider. It reads the configuration that the VPN
// service hands it on standard input, writes it readably to standard output
// (the tunnel's log) with the credentials masked, and then waits until it is
// told to stop (SIGTERM). It runs no tunnel.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The settings that must never be seen in the clear.
const std::set<std::string> kCredentials = {"uuid", "publicKey", "shortId"};

std::string shown(const json& value) {
  try {
    return value.dump();
  } catch (const json::exception&) {
    return "(not valid UTF-8)";
  }
}

std::string describe(const json& entry) {
  std::string text = "Received the tunnel configuration:\n";
  const auto line = [&text](const std::string& indent, const std::string& name, const std::string& value) {
    text += indent + name + ": " + value + "\n";
  };
  for (const char* name : {"identifier", "localizedDescription"}) {
    if (entry.contains(name)) line("  ", name, shown(entry[name]));
  }
  const json protocol = entry.value("protocolConfiguration", json::object());
  for (const char* name : {"providerBundleIdentifier", "serverAddress"}) {
    if (protocol.contains(name)) line("  ", name, shown(protocol[name]));
  }
  const json provider = protocol.value("providerConfiguration", json::object());
  text += "  providerConfiguration:\n";
  for (const auto& [key, value] : provider.items()) {
    line("    ", key, kCredentials.count(key) != 0 ? "******** (masked)" : shown(value));
  }
  return text;
}

void say(const std::string& text) {
  std::cout << text << std::flush;
}

}  // namespace

int main() {
  // Blocked before anything else, so that a stop is waited for, not fatal.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  say("Quilmare demo provider (pid " + std::to_string(getpid()) +
      "): a demonstration only; it runs no tunnel and passes no traffic.\n");
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  // Never echoed: unreadable input may still hold credentials.
  const json entry = json::parse(input, nullptr, false);
  if (!entry.is_object() || !entry.value("protocolConfiguration", json()).is_object()) {
    say("The input (" + std::to_string(input.size()) + " bytes) is not a tunnel configuration; stopping.\n");
    return 1;
  }
  try {
    say(describe(entry));
  } catch (const json::exception&) {
    say("The tunnel configuration is not of the expected form; stopping.\n");
    return 1;
  }
  say("Running until told to stop (SIGTERM).\n");

  int signal = 0;
  while (sigwait(&stop, &signal) != 0) {
  }
  say("Told to stop: stopped.\n");
  return 0;
}
