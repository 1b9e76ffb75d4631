#include <memory>
#include <optional>
#include <string>

#include "find_jvm_launcher.h"
#include "platform/path.h"
#include "platform/process_exit.h"
#include "platform/process_info.h"
#include "platform/local_vpn/local_vpn_service.h"
#include "platform/standard_error.h"
#include "platform/standard_streams.h"
#include "server_mode.h"

int main(int argc, char** argv) {
  using namespace quilmare;
  // First of all: no descriptor opened later may become a standard stream.
  openMissingStandardStreams();
  try {
    const std::optional<std::string> jvmPath = findJvmLauncher(*makeSystemProcessInfo(argc, argv));
    if (!jvmPath) exitProcess(0);
    // Providers are installed beside the launcher, as extensions are in its bundle.
    const std::unique_ptr<VpnConfigurationService> service =
        makeLocalVpnService(appendingPathComponent(deletingLastPathComponent(*jvmPath), "PlugIns"));
    runServerMode(*jvmPath, {}, *service);
  } catch (...) {
    // Out of memory, most likely, before the child runs or after it has exited.
    writeErrorLine("Quilmare Launcher: internal error\n");
    exitProcess(1);
  }
}
