#include "server_mode.h"

#include <memory>
#include <optional>

#include "control_commands.h"
#include "platform/background.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/process_exit.h"
#include "platform/process_info.h"
#include "platform/standard_error.h"
#include "platform/unix_socket.h"

namespace quilmare {

namespace {

// Connections one at a time while the child runs; ends with a failure of
// accepting that cannot pass.
void acceptLoop(const ChildProcess& child, int listeningFd, VpnConfigurationService& service) {
  const unsigned ownUser = effectiveUserId();
  while (child.isRunning()) {
    const Result<int> connection = acceptConnection(listeningFd);
    if (!connection) return;
    // Only the launcher's own user, or root, may steer its tunnel.
    const Result<unsigned> peer = peerUserId(*connection);
    if (peer && (*peer == ownUser || *peer == 0)) handleClient(*connection, service);
    closeDescriptor(*connection);
  }
}

[[noreturn]] void fail(std::string_view line) {
  writeErrorLine(line);
  exitProcess(1);
}

}  // namespace

std::string appSupportDir() { return homeDirectory() + "/Library/Application Support/Quilmare"; }

void ensureAppSupport() { (void)createDirectory(appSupportDir()); }

std::string socketPath() {
  return homeDirectory() + "/Library/Application Support/Quilmare/vpn-control.sock";
}

void runServerMode(const std::string& jvmPath, const std::vector<std::string>& jvmArgs,
                   VpnConfigurationService& service) {
  prepareSupervision();
  ensureAppSupport();
  const std::string path = socketPath();
  (void)removeFile(path);

  const Result<int> listeningFd = createStreamSocket();
  if (!listeningFd) fail("Quilmare Launcher: failed to create socket\n");
  const Result<std::string> reachableAt = bindSocket(*listeningFd, path);
  if (!reachableAt) fail("Quilmare Launcher: bind failed\n");
  // What the launcher bound; at shutdown it removes only that, not a later launcher's socket.
  const Result<FileIdentity> boundSocket = fileIdentity(path);
  (void)listenSocket(*listeningFd, 5);

  std::map<std::string, std::string> environment = processEnvironment();
  environment["QUILMARE_SOCKET"] = *reachableAt;
  Result<std::unique_ptr<ChildProcess>> child = ChildProcess::launch(jvmPath, jvmArgs, environment);
  if (!child) fail("Quilmare Launcher: failed to start JVM: " + child.error().description() + "\n");

  ChildProcess& jvm = **child;
  (void)runInBackground([&jvm, fd = *listeningFd, &service] { acceptLoop(jvm, fd, service); });
  jvm.waitUntilExit();

  closeDescriptor(*listeningFd);
  const Result<FileIdentity> atExit = fileIdentity(path);
  if (boundSocket && atExit && *atExit == *boundSocket) (void)removeFile(path);
  exitProcess(jvm.terminationStatus() & 0xFF);
}

}  // namespace quilmare
