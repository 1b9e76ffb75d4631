// SPDX-License-Identifier: Apache-2.0
#include "tunnel_settings_check.h"

#include "log.h"

namespace {

// Checks the address and port of a tunnel's settings and returns the first problem found as text.
// whyUnusable fetches each through value, whose `present` flag tells a missing key from an empty
// one, and leaves the port's form to validPort.
std::string value(const std::map<std::string, std::string>& data, const std::string& key, bool& present) {
  const auto entry = data.find(key);
  present = entry != data.end();
  return present ? entry->second : std::string();
}

bool validPort(const std::string& text) {
  // Five digits hold 65535 and keep the sum from overflowing; "00080" passes as 80, while "000080"
  // is too long.
  if (text.empty() || text.size() > 5) return false;
  unsigned port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  // "0" and "65536" pass the digit test and are refused here.
  return port >= 1 && port <= 65535;
}

}  // namespace

std::optional<std::string> whyUnusable(const std::map<std::string, std::string>& data) {
  bool present = false;
  const std::string address = value(data, "address", present);
  if (!present) return "the settings have no address";
  if (address.empty()) return "the address is empty";
  const std::string port = value(data, "port", present);
  if (!present) return "the settings have no port";
  if (!validPort(port)) return "the port " + quoted(port) + " is not a number from 1 to 65535";
  return std::nullopt;
}
