// SPDX-License-Identifier: Apache-2.0
#include "platform/local_vpn/provider_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/app_names.h"
#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "platform/local_vpn/provider_record.h"
#include "platform/process_identity.h"
#include "platform/process_start.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

// A pipe's read end whose buffer already holds all of `input`: filled before
// the provider exists, so that no write can find the reader gone, and none
// can block.
Result<Descriptor> inputPipe(std::string_view input) {
  Result<DescriptorPair> pipe = openPipe("provider input");
  if (!pipe) return pipe.error();
  Descriptor& reader = pipe->first;
  const Descriptor writer = std::move(pipe->second);
  if (fcntl(writer.get(), F_SETFL, O_NONBLOCK) != 0) return systemError("fcntl", "provider input", errno);
  // Grown when the input needs it; the system's limit may refuse, and the
  // write below tells.
  if (input.size() > 65536 && input.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    (void)fcntl(writer.get(), F_SETPIPE_SZ, static_cast<int>(input.size()));
  }
  if (!writeAll(writer.get(), input)) {
    if (errno == EAGAIN) return Error("the configuration is larger than a pipe to the provider can hold");
    return systemError("write", "provider input", errno);
  }
  return std::move(reader);
}

}  // namespace

Result<RecordedProvider> startProvider(const TrustedFile& program, std::string_view input, int tunnels,
                     const std::string& tunnelsPath, const std::string& identifier) {
  const std::string logName = identifier + ".log";
  const std::string logPath = tunnelsPath + "/" + logName;
  auto in = inputPipe(input);
  if (!in) return in.error();
  // Emptied at each start: a provider's log holds its latest run. (A stopping
  // one that still writes appends to what is left.)
  auto log =
      openRegularFileAt(tunnels, logName, logPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, Links::refuse, 0600);
  if (!log) return log.error();
  // The status flags are shared with the provider: it gets a blocking log.
  if (fcntl(log->get(), F_SETFL, O_APPEND) != 0) return systemError("fcntl", logPath, errno);
  // It runs only once its record is written, so that a stop always finds a
  // provider that runs.
  auto process = startProcess({.program = program,
                               .arguments = {},
                               .environment = processEnvironmentWith(kTunnelIdVariable, identifier),
                               .standardInput = in->get(),
                               .standardOutput = log->get(),
                               .standardError = log->get(),
                               .newSession = true,
                               .awaitGo = true});
  if (!process) return process.error();

  const auto started = processState(process->pid());
  Result<Descriptor> handle = openProcess(process->pid());
  if (!started || !started->live() || !handle) {
    if (Status ended = process->abandon(); !ended) return ended.error();
    if (!handle) return handle.error();
    return Error("fork(" + program.path + "): the provider ended before it ran");
  }
  // Without its record the provider ends unrun.
  Result<std::string> record = writeProviderRecord(tunnels, tunnelsPath, identifier, process->pid(), started->startTime);
  if (!record) return record.error();
  if (Status ran = process->run(); !ran) {
    forgetProviderRecord(tunnels, identifier);
    return ran.error();
  }
  return RecordedProvider{std::move(*handle), std::move(*record)};
}

}  // namespace quilmare
