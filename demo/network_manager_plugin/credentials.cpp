// SPDX-License-Identifier: Apache-2.0
#include "credentials.h"

#include <limits>

#include "network_manager.h"

// Works out which credentials a profile must still supply. missingCredentials asks
// credentialRequired about each known name, which tests one bit of the number credentialFlags
// parses; text that does not parse counts as no flags, so that credential is required.
bool isCredential(const std::string& name) {
  for (const char* credential : kCredentialNames) {
    if (name == credential) return true;
  }
  return false;
}

unsigned credentialFlags(const std::map<std::string, std::string>& data, const std::string& credential) {
  const auto entry = data.find(credential + "-flags");
  // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow the sum below.
  if (entry == data.end() || entry->second.empty() || entry->second.size() > 10) return NM_SETTING_SECRET_FLAG_NONE;
  unsigned long long value = 0;
  for (const char c : entry->second) {
    if (c < '0' || c > '9') return NM_SETTING_SECRET_FLAG_NONE;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Without this test, "4294967300" would wrap to 4 in the cast and read as the not-required flag.
  if (value > std::numeric_limits<unsigned>::max()) return NM_SETTING_SECRET_FLAG_NONE;
  return static_cast<unsigned>(value);
}

bool credentialRequired(const std::map<std::string, std::string>& data, const std::string& credential) {
  return (credentialFlags(data, credential) & NM_SETTING_SECRET_FLAG_NOT_REQUIRED) == 0;
}

std::vector<std::string> missingCredentials(const std::map<std::string, std::string>& data,
                                            const std::map<std::string, std::string>& secrets) {
  std::vector<std::string> missing;
  for (const char* credential : kCredentialNames) {
    // Only the key is looked up: a secret that is present but empty does not count as missing.
    if (credentialRequired(data, credential) && secrets.count(credential) == 0) missing.emplace_back(credential);
  }
  return missing;
}
