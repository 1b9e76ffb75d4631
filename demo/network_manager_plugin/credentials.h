// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

// The tunnel's three credentials, kept in vpn.secrets, each with its
// NetworkManager secret flags in vpn.data under "<name>-flags".
inline constexpr std::array<const char*, 3> kCredentialNames = {"uuid", "publicKey", "shortId"};

bool isCredential(const std::string& name);

// The secret flags vpn.data gives `credential`; none when the entry is
// missing or is no decimal number that fits them.
unsigned credentialFlags(const std::map<std::string, std::string>& data, const std::string& credential);

// Whether the tunnel needs `credential`: unless its flags say it is not required.
bool credentialRequired(const std::map<std::string, std::string>& data, const std::string& credential);

// The credentials the tunnel needs that `secrets` lacks, in the order of
// kCredentialNames: what must be asked for before it can connect.
std::vector<std::string> missingCredentials(const std::map<std::string, std::string>& data,
                                            const std::map<std::string, std::string>& secrets);
