// SPDX-License-Identifier: Apache-2.0
#include <exception>
#include <optional>
#include <string>

#include "find_jvm_launcher.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/process_exit.h"
#include "platform/process_info.h"
#include "platform/standard_error.h"
#include "platform/standard_streams.h"
#include "server_mode.h"
#include "vpn_service_choice.h"
#include "vpn_service_setting.h"

namespace {

// Serves while the JVM launcher at `jvmPath` runs, with the service that the
// setting names chosen at the first command among what is installed beside
// it: the status to exit with, or the error that ends the launcher. The
// setting is checked before anything is created or started.
quilmare::Result<int> serveTheJvmLauncher(const std::string& jvmPath) {
  using namespace quilmare;
  const Result<VpnServiceSetting> setting = vpnServiceSettingFromEnvironment();
  if (!setting) return setting.error();
  return runServerMode(jvmPath, {}, vpnServiceChoice(*setting, deletingLastPathComponent(jvmPath)));
}

}  // namespace

// The one place where the launcher ends: what serving started is cut off by
// the exit, never unwound.
int main(int argc, char** argv) {
  using namespace quilmare;
  // First of all: no descriptor opened later may become a standard stream.
  openMissingStandardStreams();
  try {
    const std::optional<std::string> jvmPath = findJvmLauncher(*makeSystemProcessInfo(argc, argv));
    if (!jvmPath) exitProcess(0);
    const Result<int> status = serveTheJvmLauncher(*jvmPath);
    if (!status) writeLauncherLine(status.error().description());
    exitProcess(status ? *status : 1);
  } catch (const std::exception&) {
    // Out of memory, most likely, before the child runs or after it has exited.
    writeLauncherLine("internal error");
    exitProcess(1);
  }
}
