#include <memory>
#include <optional>
#include <string>

#include "find_jvm_launcher.h"
#include "platform/path.h"
#include "platform/process_exit.h"
#include "platform/process_info.h"
#include "platform/local_vpn/local_vpn_service.h"
#include "server_mode.h"

int main(int argc, char** argv) {
  using namespace quilmare;
  const std::optional<std::string> jvmPath = findJvmLauncher(*makeSystemProcessInfo(argc, argv));
  if (!jvmPath) exitProcess(0);
  // Providers are installed beside the launcher, as extensions are in its bundle.
  const std::unique_ptr<VpnConfigurationService> service =
      makeLocalVpnService(appendingPathComponent(deletingLastPathComponent(*jvmPath), "PlugIns"));
  runServerMode(*jvmPath, {}, *service);
}
