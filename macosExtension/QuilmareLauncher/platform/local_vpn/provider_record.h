// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/error.h"

// A provider's record in the tunnels directory: "<identifier>.json", named
// after its configuration's store identifier, {"pid": N, "startTime": T}
// (T: field 22 of /proc/N/stat), so that the provider can be found again by
// any later launcher and told apart from whatever process later gets its pid.
// Nothing else in the directory is the service's own but providers' logs
// ("<identifier>.log") and the temporary files of records. Each function that
// changes a record needs the store locked.
namespace quilmare {

// Writes the record of provider `pid`, started at `startTime`, for the
// configuration `identifier` (mode 0600); gives what it wrote. Errors name
// files by `tunnelsPath`.
Result<std::string> writeProviderRecord(int tunnels, const std::string& tunnelsPath, const std::string& identifier,
                                        int pid, std::uint64_t startTime);

// The store identifiers of every provider record in the directory of
// descriptor `tunnels`. Temporary record files that a writer left behind are
// removed.
std::vector<std::string> recordedTunnels(int tunnels);

// A recorded provider that runs: a descriptor that names its process alone,
// and its record as it was read, which names that process and no other.
struct RecordedProvider {
  Descriptor process;
  std::string record;
};

// The provider recorded for `identifier` when the record names a live
// process that is that provider: it started at the recorded time, runs as
// this process's effective user, leads a session of its own and holds
// QUILMARE_TUNNEL_ID=<identifier> in its environment. None when there is no
// record, or it names anything else (no process, another one): then it is
// stale, and is removed. An error when it cannot be read.
Result<std::optional<RecordedProvider>> runningProvider(int tunnels, const std::string& tunnelsPath,
                                                        const std::string& identifier);

// Whether the provider recorded for `identifier` runs, as runningProvider
// judges it; signals nothing and removes nothing, so it needs no lock.
Result<bool> recordedProviderRuns(int tunnels, const std::string& tunnelsPath, const std::string& identifier);

// Removes the record of `identifier` when it still holds `record` (and so no
// later start has replaced it: a file's identity would not tell, as a new
// record may get the number of an old one).
void forgetProviderRecord(int tunnels, const std::string& identifier, const std::string& record);

// Removes the record of `identifier` whatever it holds.
void forgetProviderRecord(int tunnels, const std::string& identifier);

}  // namespace quilmare
