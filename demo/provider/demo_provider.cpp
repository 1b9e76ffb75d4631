// SPDX-License-Identifier: Apache-2.0
// The demo packet-tunnel provider. It reads the configuration that the VPN
// service hands it on standard input, writes it readably to standard output
// (the tunnel's log) with the credentials masked, refuses settings that
// cannot work (an empty address, a port outside 1-65535), and otherwise waits
// until it is told to stop (SIGTERM). It runs no tunnel.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The exit status of a provider given settings that cannot work, distinct
// from 1 (input that is no tunnel configuration).
constexpr int kUnusableSettings = 2;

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

// Why a tunnel with `settings` (the provider configuration) cannot work, or
// the empty text when it can.
std::string whyUnusable(const json& settings) {
  if (!settings.is_object()) return "its provider configuration is not an object";
  const json address = settings.value("address", json());
  if (!address.is_string()) return "it has no address";
  if (address.get<std::string>().empty()) return "the address is empty";
  const json port = settings.value("port", json());
  if (!port.is_number_integer()) return "it has no port";
  // Read as signed or unsigned, whichever JSON gave: both fit the range test.
  const bool inRange = port.is_number_unsigned() ? port.get<std::uint64_t>() >= 1 && port.get<std::uint64_t>() <= 65535
                                                 : port.get<std::int64_t>() >= 1 && port.get<std::int64_t>() <= 65535;
  if (!inRange) return "the port " + port.dump() + " is not from 1 to 65535";
  return "";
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
  const std::string unusable =
      whyUnusable(entry.at("protocolConfiguration").value("providerConfiguration", json::object()));
  if (!unusable.empty()) {
    say("The tunnel configuration cannot work: " + unusable + "; stopping.\n");
    return kUnusableSettings;
  }
  say("Running until told to stop (SIGTERM).\n");

  int signal = 0;
  while (sigwait(&stop, &signal) != 0) {
  }
  say("Told to stop: stopped.\n");
  return 0;
}
