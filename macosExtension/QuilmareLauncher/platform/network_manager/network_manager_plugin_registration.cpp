// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_plugin_registration.h"

#include <fcntl.h>

#include "platform/file_system.h"

namespace quilmare {

namespace {

// Decides whether a VPN plugin is registered for a service, by scanning the given directories in
// order and stopping at the first match. Names ending in ".name" are read up to a size limit, then
// walked line by line, with blanks, tabs and carriage returns trimmed before comparing. A file
// that fails to read is passed over, so false can also mean that nothing could be read.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Registrations are a few lines; anything larger is not one.
constexpr std::size_t kRegistrationLimit = 64 * 1024;

// Whether the key file `text` has "service=`tunnelBundleId`" in its
// [VPN Connection] group.
bool registersService(std::string_view text, std::string_view tunnelBundleId) {
  bool inGroup = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // Consumed before any continue below, so the loop always ends; a last line without a newline
    // takes all the rest.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other header ends the group, and the comparison is exact, case included.
      inGroup = line == "[VPN Connection]";
      continue;
    }
    const auto equals = line.find('=');
    if (inGroup && equals != std::string_view::npos && trimmed(line.substr(0, equals)) == "service" &&
        trimmed(line.substr(equals + 1)) == tunnelBundleId) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> networkManagerPluginDirectories() {
  return {"/usr/lib/NetworkManager/VPN", "/etc/NetworkManager/VPN"};
}

bool isNetworkManagerPluginRegistered(const std::vector<std::string>& directories, std::string_view tunnelBundleId) {
  for (const std::string& directory : directories) {
    for (const std::string& name : directoryEntries(AT_FDCWD, directory)) {
      if (!name.ends_with(".name")) continue;
      const Result<std::string> text = readRegularFile(directory + "/" + name, kRegistrationLimit);
      if (text && registersService(*text, tunnelBundleId)) return true;
    }
  }
  return false;
}

}  // namespace quilmare
