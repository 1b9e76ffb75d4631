// SPDX-License-Identifier: Apache-2.0
#include "server_mode.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "control_commands.h"
#include "status_followers.h"
#include "platform/background.h"
#include "platform/child_process.h"
#include "platform/directory_lock.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process_start.h"
#include "platform/standard_error.h"
#include "platform/trusted_file.h"
#include "platform/unix_socket.h"
#include "platform/user_account.h"
#include "tunnel/app_identity.h"
#include "tunnel/tunnel_requests.h"

namespace quilmare {

namespace {

// A `T` for the rest of the process, never destroyed: what it runs when the
// process ends is cut off by the end, never waited for.
template <class T, class... Arguments>
T& keptUntilExit(Arguments&&... arguments) {
  return *new T(std::forward<Arguments>(arguments)...);
}

// A follower that has left what it was sent unread this long is closed.
constexpr std::chrono::seconds kFollowerStalledAfter{10};

// The control thread: connections one at a time, until accepting is stopped
// or fails.
void serveConnections(int listeningFd, TunnelRequests& requests, StatusFollowers& followers) {
  const unsigned ownUser = effectiveUserId();
  for (;;) {
    // Closed when served, unless it was handed on to follow the status.
    Result<Descriptor> connection = acceptConnection(listeningFd);
    if (!connection) return;
    try {
      // Only the launcher's own user, or root, may steer its tunnel.
      const Result<unsigned> peer = peerUserId(connection->get());
      if (peer && (*peer == ownUser || *peer == 0)) handleClient(*connection, requests, followers);
    } catch (const std::exception&) {
      // Out of memory, most likely: this request is lost, the launcher goes on.
      writeLauncherLine("control command dropped");
    }
  }
}

// The tunnel requests still open when the service's finishing time is up are
// dropped with the process; one line says how many.
void reportDropped(std::size_t open) {
  if (open == 0) return;
  try {
    writeLauncherLine(std::to_string(open) + " tunnel requests dropped at exit");
  } catch (const std::bad_alloc&) {
    // No memory for the line: they are dropped unreported.
  }
}

// The control socket's file as this launcher bound it, removed when let go
// of, once the listening socket is closed, if it is still the one bound:
// never another launcher's. When its identity could not be read at the bind,
// a socket that nobody listens on is taken for it: a live one is another
// launcher's.
class ControlSocketFile {
 public:
  explicit ControlSocketFile(std::string path) : path_(std::move(path)), bound_(fileIdentity(path_)) {}
  ControlSocketFile(const ControlSocketFile&) = delete;
  ControlSocketFile& operator=(const ControlSocketFile&) = delete;

  ~ControlSocketFile() {
    const Result<FileIdentity> now = fileIdentity(path_);
    if (!now) return;
    bool ours = false;
    if (bound_) {
      ours = *now == *bound_;
    } else {
      const Result<bool> listened = isListenedOn(path_);
      ours = listened && !*listened;
    }
    // Removed or not, the launcher exits next: nothing is left to tell.
    if (ours) (void)removeFile(path_);
  }

 private:
  const std::string path_;
  const Result<FileIdentity> bound_;
};

// The control socket, bound and listening.
struct ControlSocket {
  std::unique_ptr<ControlSocketFile> file;
  Descriptor listening;
  // How the child reaches it, while the socket is held.
  ReachablePath reachable;
};

// Holds the data directory; the error "another launcher is serving
// <socket>" when another launcher holds it. A directory that cannot be locked
// is not held, and left to the bind to report.
Result<std::optional<FileLock>> becomeTheOnlyLauncher(const std::string& socket) {
  Result<FileLock> locked = lockDirectory(appSupportDir());
  if (locked) return std::optional<FileLock>(std::move(*locked));
  if (locked.error().systemCode() == EWOULDBLOCK) {
    return Error("another launcher is serving " + socket, locked.error());
  }
  return std::optional<FileLock>();
}

// Replaces what a launcher that died may have left, and listens.
Result<ControlSocket> openControlSocket(const std::string& path) {
  // Nothing there is the usual case.
  (void)removeFile(path);
  Result<Descriptor> listening = createStreamSocket();
  if (!listening) return Error("failed to create socket", listening.error());
  Result<ReachablePath> reachable = bindSocket(listening->get(), path);
  if (!reachable) return Error("bind failed", reachable.error());
  ControlSocket socket{std::make_unique<ControlSocketFile>(path), std::move(*listening), std::move(*reachable)};
  // Cannot fail on a Unix stream socket just bound.
  (void)listenSocket(socket.listening.get(), 5);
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
    return ChildProcess::launch(*program, jvmArgs, processEnvironmentWith(kSocketVariable, socketPath));
  } catch (const std::bad_alloc& thrown) {
    // Nothing may escape while the serving thread runs: unwinding would wait
    // for it to end, and it waits for connections. No memory to start the
    // child ends serving as any child that cannot be started does.
    return failedUnexpectedly(thrown);
  }
}

// The thread that serves the listening socket, and the socket. When let go
// of, it ends serving: no connection is taken from then on, the one being
// read, if any, has had its command issued or dropped, and the socket is
// closed.
class ControlServer {
 public:
  static Result<ControlServer> start(Descriptor listening, TunnelRequests& requests, StatusFollowers& followers) {
    Result<std::unique_ptr<BackgroundThread>> thread = BackgroundThread::start(
        [fd = listening.get(), &requests, &followers] { serveConnections(fd, requests, followers); });
    if (!thread) return thread.error();
    return ControlServer(std::move(listening), std::move(*thread));
  }

  ControlServer(ControlServer&&) = default;
  ~ControlServer() {
    if (!thread_) return;
    stopAccepting(listening_.get());
    thread_->join();
  }

 private:
  ControlServer(Descriptor listening, std::unique_ptr<BackgroundThread> thread)
      : listening_(std::move(listening)), thread_(std::move(thread)) {}

  Descriptor listening_;
  std::unique_ptr<BackgroundThread> thread_;
};

// Serves `listening` while the child runs: the child's status, or the error
// that kept serving or the child from starting. Serving has ended when it
// returns.
Result<int> serveWhileTheChildRuns(Descriptor listening, const std::string& reachableAt, const std::string& jvmPath,
                                   const std::vector<std::string>& jvmArgs, TunnelRequests& requests,
                                   StatusFollowers& followers) {
  // Serving starts before the child does: no child runs without control.
  Result<ControlServer> server = ControlServer::start(std::move(listening), requests, followers);
  if (!server) return Error::toldWithCause("failed to start control thread", server.error());
  Result<std::unique_ptr<ChildProcess>> child =
      launchJvm(jvmPath, jvmArgs, reachableAt);
  if (!child) return Error::toldWithCause("failed to start JVM", child.error());
  (*child)->waitUntilExit();
  return (*child)->terminationStatus() & 0xFF;
}

// Opens the control socket at `path` and serves it while the child runs;
// then what the child asked for before it exited is carried out, within
// bounds, and the followers' streams end after the last answer. The child's
// status, or the error that ended the launcher before; the socket file is
// removed when it returns.
Result<int> serve(const std::string& path, const std::string& jvmPath, const std::vector<std::string>& jvmArgs,
                  TunnelRequests& requests, StatusFollowers& followers) {
  Result<ControlSocket> socket = openControlSocket(path);
  if (!socket) return socket.error();
  const Result<int> status =
      serveWhileTheChildRuns(std::move(socket->listening), socket->reachable.path, jvmPath, jvmArgs, requests,
                             followers);
  if (!status) return status;
  reportDropped(requests.finish());
  followers.finish();
  return status;
}

}  // namespace

void ensureAppSupport() { (void)createDirectory(appSupportDir(), 0700); }

std::string socketPath() { return appSupportDir() + "/" + kControlSocketName; }

Result<int> runServerMode(const std::string& jvmPath, const std::vector<std::string>& jvmArgs,
                          TunnelWorker::ServiceChoice chooseService) {
  prepareSupervision();
  ensureAppSupport();
  const std::string path = socketPath();
  Result<std::optional<FileLock>> lock = becomeTheOnlyLauncher(path);
  if (!lock) return lock.error();
  // Held until the process ends, so that no later launcher starts while a
  // request dropped at exit may still be under way.
  keptUntilExit<std::optional<FileLock>>(std::move(*lock));

  // Not torn down: the process ends with them, so that a request still under
  // way at exit is dropped, never waited for.
  TunnelRequests& requests = keptUntilExit<TunnelRequests>(std::move(chooseService));
  StatusFollowers& followers = keptUntilExit<StatusFollowers>(requests.board(), kFollowerStalledAfter);
  return serve(path, jvmPath, jvmArgs, requests, followers);
}

}  // namespace quilmare
