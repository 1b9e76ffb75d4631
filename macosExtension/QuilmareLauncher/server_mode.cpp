// SPDX-License-Identifier: Apache-2.0
#include "server_mode.h"

#include <cerrno>
#include <exception>
#include <new>
#include <memory>
#include <optional>
#include <string>

#include "control_commands.h"
#include "platform/background.h"
#include "platform/child_process.h"
#include "platform/directory_lock.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process_exit.h"
#include "platform/process_info.h"
#include "platform/process_start.h"
#include "platform/standard_error.h"
#include "platform/trusted_file.h"
#include "platform/unix_socket.h"
#include "tunnel/app_identity.h"
#include "tunnel/status_board.h"
#include "tunnel/tunnel_status.h"
#include "tunnel/tunnel_worker.h"
#include "watch_server.h"

namespace quilmare {

namespace {

// The control socket as the launcher bound it.
struct ControlSocket {
  std::string path;
  int fd;
  // What the launcher bound, so that it removes only that, never another
  // launcher's socket; an error when it could not be read.
  Result<FileIdentity> bound;
  // The path by which the child reaches it.
  std::string reachableAt;
};

[[noreturn]] void fail(std::string_view line) {
  writeErrorLine(line);
  exitProcess(1);
}

// Connections one at a time, until accepting is stopped or fails.
void serveConnections(int listeningFd, TunnelControl& control) {
  const unsigned ownUser = effectiveUserId();
  for (;;) {
    const Result<int> accepted = acceptConnection(listeningFd);
    if (!accepted) return;
    // Closed when served, unless it was handed on to follow the status.
    Descriptor connection(*accepted);
    try {
      // Only the launcher's own user, or root, may steer its tunnel.
      const Result<unsigned> peer = peerUserId(connection.get());
      if (peer && (*peer == ownUser || *peer == 0)) handleClient(connection, control);
    } catch (const std::exception&) {
      // Out of memory, most likely: this request is lost, the launcher goes on.
      writeErrorLine("Quilmare Launcher: control command dropped\n");
    }
  }
}

// The tunnel requests still open when the service's finishing time is up are
// dropped with the process; one line says how many.
void reportDropped(std::size_t open) {
  if (open == 0) return;
  try {
    writeErrorLine("Quilmare Launcher: " + std::to_string(open) + " tunnel requests dropped at exit\n");
  } catch (const std::bad_alloc&) {
    // No memory for the line: they are dropped unreported.
  }
}

// Once the launcher has closed its listening socket: removes the socket file
// if it is still the one bound. When its identity could not be read at the
// bind, a socket that nobody listens on is taken for it: a live one is
// another launcher's.
void removeOwnSocket(const ControlSocket& socket) {
  const Result<FileIdentity> now = fileIdentity(socket.path);
  if (!now) return;
  bool ours = false;
  if (socket.bound) {
    ours = *now == *socket.bound;
  } else {
    const Result<bool> listened = isListenedOn(socket.path);
    ours = listened && !*listened;
  }
  if (ours) (void)removeFile(socket.path);
}

// Holds the data directory for the life of the process, or ends it when
// another launcher holds it. A directory that cannot be locked is left to the
// bind to report.
void becomeTheOnlyLauncher(const std::string& socket) {
  const Status locked = lockDirectoryForLife(appSupportDir());
  if (!locked && locked.error().systemCode() == EWOULDBLOCK) {
    fail("Quilmare Launcher: another launcher is serving " + socket + "\n");
  }
}

// Replaces what a launcher that died may have left, and listens.
ControlSocket openControlSocket(const std::string& path) {
  (void)removeFile(path);
  const Result<int> fd = createStreamSocket();
  if (!fd) fail("Quilmare Launcher: failed to create socket\n");
  const Result<std::string> reachableAt = bindSocket(*fd, path);
  if (!reachableAt) fail("Quilmare Launcher: bind failed\n");
  ControlSocket socket{path, *fd, fileIdentity(path), *reachableAt};
  (void)listenSocket(*fd, 5);
  return socket;
}

// The child runs with the launcher's rights: only a file that nobody but
// root or the launcher's user can have put beside the launcher is run. It
// reaches the control socket at `socketPath`.
Result<std::unique_ptr<ChildProcess>> launchJvm(const std::string& jvmPath, const std::vector<std::string>& jvmArgs,
                                                const std::string& socketPath) {
  try {
    const Result<TrustedFile> program =
        openTrustedFile(deletingLastPathComponent(jvmPath), lastPathComponent(jvmPath), TrustedUse::run);
    if (!program) return program.error();
    return ChildProcess::launch(*program, jvmArgs, processEnvironmentWith("QUILMARE_SOCKET", socketPath));
  } catch (const std::bad_alloc& thrown) {
    // Nothing may escape while the serving thread runs: unwinding would wait
    // for it to end, and it waits for connections. No memory to start the
    // child ends serving as any child that cannot be started does.
    return failedUnexpectedly(thrown);
  }
}

// Ends serving: no connection is taken from here on, and the one being read,
// if any, has had its command issued or dropped when this returns.
void closeControlSocket(const ControlSocket& socket, BackgroundThread& server) {
  stopAccepting(socket.fd);
  server.join();
  closeDescriptor(socket.fd);
}

}  // namespace

void ensureAppSupport() { (void)createDirectory(appSupportDir(), 0700); }

std::string socketPath() { return appSupportDir() + "/vpn-control.sock"; }

void runServerMode(const std::string& jvmPath, const std::vector<std::string>& jvmArgs,
                   TunnelWorker::ServiceChoice chooseService) {
  prepareSupervision();
  ensureAppSupport();
  const std::string path = socketPath();
  becomeTheOnlyLauncher(path);
  const ControlSocket socket = openControlSocket(path);

  TunnelOutcomes outcomes;
  StatusBoard board;
  TunnelWorker worker(std::move(chooseService),
                      [&outcomes, &board](VpnConfigurationService& service, const ServiceChanges& changes) {
                        tellChanges(service, changes, outcomes, board);
                      });
  WatchServer followers(board);
  TunnelControl control{worker, outcomes, board, followers};
  // Serving starts before the child does: no child runs without control.
  Result<std::unique_ptr<BackgroundThread>> server =
      BackgroundThread::start([fd = socket.fd, &control] { serveConnections(fd, control); });
  if (!server) {
    closeDescriptor(socket.fd);
    removeOwnSocket(socket);
    fail("Quilmare Launcher: failed to start control thread: " + server.error().description() + "\n");
  }

  Result<std::unique_ptr<ChildProcess>> child = launchJvm(jvmPath, jvmArgs, socket.reachableAt);
  if (!child) {
    closeControlSocket(socket, **server);
    removeOwnSocket(socket);
    fail("Quilmare Launcher: failed to start JVM: " + child.error().description() + "\n");
  }
  (*child)->waitUntilExit();

  // What the child asked for before it exited is carried out, within bounds.
  closeControlSocket(socket, **server);
  reportDropped(worker.finish());
  // The followers' streams end after the last answer.
  followers.finish();
  removeOwnSocket(socket);
  exitProcess((*child)->terminationStatus() & 0xFF);
}

}  // namespace quilmare
