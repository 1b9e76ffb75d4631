// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/trusted_file.h"

namespace quilmare {

// The environment variable that names a provider's configuration, set for
// every provider to its store identifier.
constexpr char kTunnelIdVariable[] = "QUILMARE_TUNNEL_ID";

// A provider's files in the tunnels directory are named after its
// configuration's store identifier: "<identifier>.json", its record, and
// "<identifier>.log", its output. Nothing else there is the service's own
// but the temporary files of records.

// Runs the tunnel provider `program` for the configuration `identifier`,
// detached: in a session of its own and not a child of this process, so that
// it outlives it. It gets this process's environment with
// QUILMARE_TUNNEL_ID=<identifier> in place of any it held, an empty signal
// mask and default signal dispositions, `input` on its standard input (a pipe
// that ends after it), and its standard output and error in its log in the
// directory of descriptor `tunnels`, emptied first (or created with mode
// 0600). Its record {"pid": N, "startTime": T} (T: field 22 of /proc/N/stat)
// is written there (mode 0600) before the provider runs, and removed again
// when it cannot be run. Returns once the provider has been executed, or with
// the error of the step that failed; `input` larger than a pipe can hold is
// one. Errors name files by `tunnelsPath`, the directory's path.
Status startProvider(const TrustedFile& program, std::string_view input, int tunnels,
                     const std::string& tunnelsPath, const std::string& identifier);

// The store identifiers of every provider record in the directory of
// descriptor `tunnels`. Temporary record files that a writer left behind are
// removed; call it with the store locked.
std::vector<std::string> recordedTunnels(int tunnels);

// A time by which every stop must be over, sooner than its own deadline,
// which can be set once, from any thread, while stops wait.
class StopHurry {
 public:
  StopHurry();
  StopHurry(const StopHurry&) = delete;
  StopHurry& operator=(const StopHurry&) = delete;

  void set(std::chrono::steady_clock::time_point by);
  // Readable once the time is set; none when no descriptor could be had
  // (then waits end at their own deadlines).
  int descriptor() const { return wake_.get(); }
  std::chrono::steady_clock::time_point by() const;

 private:
  Descriptor wake_;
  std::atomic<std::chrono::steady_clock::rep> by_;
};

// A provider that has been asked to stop, held by a descriptor that names
// that process alone, whatever process later gets its pid, and the record
// that named it.
class StoppingProvider {
 public:
  StoppingProvider(Descriptor pidfd, std::string record) : pidfd_(std::move(pidfd)), record_(std::move(record)) {}

  // Waits until the process has ended (a zombie counts as ended) or
  // `deadline` has come (or `hurry`'s time, if sooner), and then kills it
  // (SIGKILL) if it has not, and waits a moment more. Whether it has ended.
  bool finish(std::chrono::steady_clock::time_point deadline, const StopHurry& hurry) const;

  // The record as it was read: a process's pid and start time, which no
  // other process shares.
  const std::string& record() const { return record_; }

 private:
  Descriptor pidfd_;
  std::string record_;
};

// Asks the provider recorded for `identifier` in the directory of descriptor
// `tunnels` to stop (SIGTERM), when the record names a live process that is
// that provider: it started at the recorded time, runs as this process's
// effective user, leads a session of its own and holds
// QUILMARE_TUNNEL_ID=<identifier> in its environment. Its record stays until
// it has ended. A record that names anything else (no process, another one)
// or cannot be read is stale: it is removed, and nothing is signalled. Call
// it with the store locked. Gives the process when it was asked.
std::optional<StoppingProvider> stopRecordedProvider(int tunnels, const std::string& tunnelsPath,
                                                     const std::string& identifier);

// Whether the provider recorded for `identifier` in the directory of
// descriptor `tunnels` runs: the record names a live process that is that
// provider, as for a stop. Signals nothing and removes nothing, so it needs
// no lock; an error when the record cannot be read.
Result<bool> recordedProviderRuns(int tunnels, const std::string& tunnelsPath, const std::string& identifier);

// Removes the record of `identifier` when it still holds `record` (and so no
// later start has replaced it: a file's identity would not tell, as a new
// record may get the number of an old one). Call it with the store locked.
void forgetRecord(int tunnels, const std::string& identifier, const std::string& record);

}  // namespace quilmare
