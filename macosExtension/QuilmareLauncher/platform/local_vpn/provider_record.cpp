// SPDX-License-Identifier: Apache-2.0
#include "platform/local_vpn/provider_record.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_names.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/local_vpn/local_vpn_store.h"
#include "platform/process_identity.h"
#include "platform/user_account.h"

namespace quilmare {

namespace {

// A record is a few dozen bytes.
constexpr std::size_t kMaxRecordBytes = 4096;

// How many more times the environment of a recorded process is read, 10 ms
// apart, before it counts as another process's.
constexpr int kEnvironmentLooks = 5;

std::string recordName(const std::string& identifier) { return identifier + ".json"; }

// What the record of a provider tells: none, a stale one (it names no
// process, or another), one that cannot be read, or a provider that runs.
struct RecordVerdict {
  enum class Kind { noRecord, stale, unreadable, live } kind;
  std::optional<RecordedProvider> provider = std::nullopt;  // when live
};

RecordVerdict judgeRecord(int tunnels, const std::string& tunnelsPath, const std::string& identifier) {
  using Kind = RecordVerdict::Kind;
  const std::string name = recordName(identifier);
  const auto bytes = readRegularFileAt(tunnels, name, tunnelsPath + "/" + name, kMaxRecordBytes, Links::refuse);
  if (!bytes && bytes.error().systemCode() == ENOENT) return {Kind::noRecord};
  // Something else under the record's name is no record; a failure to read
  // one (no descriptor to be had, say) says nothing of it.
  if (!bytes) {
    const bool other = bytes.error().systemCode() == 0 || bytes.error().systemCode() == ELOOP;
    return {other ? Kind::stale : Kind::unreadable};
  }
  const auto record = nlohmann::json::parse(*bytes, nullptr, false);
  const auto pid = record.is_object() ? record.find("pid") : record.end();
  const auto startTime = record.is_object() ? record.find("startTime") : record.end();
  if (pid == record.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() == 0 ||
      pid->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) ||
      startTime == record.end() || !startTime->is_number_unsigned()) {
    return {Kind::stale};
  }
  const int processId = pid->get<int>();
  // The descriptor is taken first: if the recorded process is still the one
  // at that pid afterwards, the descriptor names it, and signals sent
  // through it cannot reach a successor.
  Result<Descriptor> process = openProcess(processId);
  if (!process) return {process.error().systemCode() == ESRCH ? Kind::stale : Kind::unreadable};
  // The user and environment are read before the start time: when that still
  // matches, the process was alive throughout, so they were its own. (The
  // executable cannot tell: a provider may be a script, whose executable is
  // its interpreter.)
  const auto user = processRealUser(processId);
  // While the process replaces its program (a script provider that execs
  // its binary, say), its environment reads as empty for a moment: it is
  // looked at again before the record counts as stale.
  const std::string entry = std::string(kTunnelIdVariable) + "=" + identifier;
  bool named = processEnvironmentHolds(processId, entry);
  for (int attempt = 0; !named && attempt < kEnvironmentLooks; ++attempt) {
    // Cut short by a signal, the pause only ends sooner.
    const timespec pause{0, 10'000'000};
    (void)nanosleep(&pause, nullptr);
    named = processEnvironmentHolds(processId, entry);
  }
  const auto state = processState(processId);
  if (!user || *user != effectiveUserId() || !named || !state || !state->live() || state->session != processId ||
      state->startTime != startTime->get<std::uint64_t>()) {
    return {Kind::stale};
  }
  return {Kind::live, RecordedProvider{std::move(*process), *bytes}};
}

Error unreadable(const std::string& tunnelsPath, const std::string& identifier) {
  return Error(tunnelsPath + "/" + recordName(identifier) + ": the provider's record cannot be read");
}

}  // namespace

Result<std::string> writeProviderRecord(int tunnels, const std::string& tunnelsPath, const std::string& identifier,
                                        int pid, std::uint64_t startTime) {
  const std::string name = recordName(identifier);
  std::string record = nlohmann::json{{"pid", pid}, {"startTime", startTime}}.dump() + "\n";
  if (Status written = replaceFileAtomicallyAt(tunnels, name, tunnelsPath + "/" + name, record); !written) {
    return written.error();
  }
  return record;
}

std::vector<std::string> recordedTunnels(int tunnels) {
  std::vector<std::string> identifiers;
  for (const std::string& entry : directoryEntries(tunnels, ".")) {
    const std::string_view name = entry;
    if (name.size() < 41 || !isVpnStoreIdentifier(name.substr(0, 36)) || name.substr(36, 5) != ".json") continue;
    if (name.size() == 41) {
      identifiers.emplace_back(name.substr(0, 36));
    } else if (name.substr(36).starts_with(temporaryFilePrefix(".json"))) {
      (void)removeFileAt(tunnels, entry, entry);
    }
  }
  return identifiers;
}

Result<std::optional<RecordedProvider>> runningProvider(int tunnels, const std::string& tunnelsPath,
                                                        const std::string& identifier) {
  RecordVerdict verdict = judgeRecord(tunnels, tunnelsPath, identifier);
  switch (verdict.kind) {
    case RecordVerdict::Kind::live:
      return std::move(verdict.provider);
    case RecordVerdict::Kind::stale:
      forgetProviderRecord(tunnels, identifier);
      return std::optional<RecordedProvider>();
    case RecordVerdict::Kind::noRecord:
      return std::optional<RecordedProvider>();
    case RecordVerdict::Kind::unreadable:
      break;
  }
  return unreadable(tunnelsPath, identifier);
}

Result<bool> recordedProviderRuns(int tunnels, const std::string& tunnelsPath, const std::string& identifier) {
  const RecordVerdict verdict = judgeRecord(tunnels, tunnelsPath, identifier);
  if (verdict.kind == RecordVerdict::Kind::unreadable) return unreadable(tunnelsPath, identifier);
  return verdict.kind == RecordVerdict::Kind::live;
}

void forgetProviderRecord(int tunnels, const std::string& identifier, const std::string& record) {
  const std::string name = recordName(identifier);
  const auto current = readRegularFileAt(tunnels, name, name, kMaxRecordBytes, Links::refuse);
  if (current && *current == record) (void)removeFileAt(tunnels, name, name);
}

void forgetProviderRecord(int tunnels, const std::string& identifier) {
  const std::string name = recordName(identifier);
  (void)removeFileAt(tunnels, name, name);
}

}  // namespace quilmare
