// SPDX-License-Identifier: Apache-2.0
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system_calls.h"

namespace quilmare {

namespace {

// Fills `address` with `path`, or says it does not fit with its terminating NUL.
bool fillAddress(sockaddr_un& address, const std::string& path) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int bindAt(int fd, const sockaddr_un& address) {
  // Mode 0600 from the moment the file exists, not set after it is visible.
  const mode_t previous = umask(0177);
  const int result = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  umask(previous);
  errno = error;
  return result;
}

}  // namespace

Result<Descriptor> createStreamSocket() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return systemError("socket", "AF_UNIX", errno);
  return Descriptor(fd);
}

Result<ReachablePath> bindSocket(int fd, const std::string& path) {
  sockaddr_un address;
  if (fillAddress(address, path)) {
    if (bindAt(fd, address) != 0) return systemError("bind", path, errno);
    return ReachablePath{path, Descriptor()};
  }
  // Too long for sun_path: name the same file through a descriptor of its
  // directory, here as /proc/self and for the children as /proc/<pid>, which
  // every process of the same user may follow.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return systemError("bind", path, ENAMETOOLONG);
  const std::string directoryPath = slash == 0 ? "/" : path.substr(0, slash);
  Result<Descriptor> directory = openAt(AT_FDCWD, directoryPath, O_PATH | O_DIRECTORY, directoryPath);
  if (!directory) return directory.error();
  const std::string throughDirectory = "/fd/" + std::to_string(directory->get()) + path.substr(slash);
  if (!fillAddress(address, "/proc/self" + throughDirectory)) return systemError("bind", path, ENAMETOOLONG);
  if (bindAt(fd, address) != 0) return systemError("bind", path, errno);
  return ReachablePath{"/proc/" + std::to_string(getpid()) + throughDirectory, std::move(*directory)};
}

Status listenSocket(int fd, int backlog) {
  if (listen(fd, backlog) != 0) return systemError("listen", "control socket", errno);
  return {};
}

Result<Descriptor> acceptConnection(int fd) {
  for (;;) {
    sockaddr_un peer;
    std::memset(&peer, 0, sizeof peer);
    socklen_t length = sizeof peer;
    const int connection =
        retryOnInterrupt([&] { return accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC); });
    if (connection >= 0) return Descriptor(connection);
    const int error = errno;
    switch (error) {
      case ECONNABORTED:
        continue;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM: {
        // The kernel finds no descriptor before it looks for a connection, so
        // a stop would never be seen here: the pause ends at once when
        // accepting is stopped (a hang-up, which poll reports unasked). Cut
        // short by a signal, it only ends sooner.
        pollfd stopped{fd, 0, 0};
        if (poll(&stopped, 1, 100) == 1 && (stopped.revents & POLLHUP) != 0) {
          return Error("accept: stopped", EINVAL);
        }
        continue;
      }
      case EINVAL:
        // Accepting was stopped: the usual end, told in a text short enough
        // to need no memory. A first allocation on this thread would set up
        // a memory arena of its own while the launcher waits to exit.
        return Error("accept: stopped", EINVAL);
      default:
        return systemError("accept", "control socket", error);
    }
  }
}

Result<unsigned> peerUserId(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return systemError("getsockopt", "SO_PEERCRED", errno);
  }
  return static_cast<unsigned>(credentials.uid);
}

// Fails only for a descriptor that is no socket, and none is passed.
void stopAccepting(int fd) { (void)shutdown(fd, SHUT_RDWR); }

Result<bool> isListenedOn(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(address, path)) return systemError("connect", path, ENAMETOOLONG);
  const Result<Descriptor> probe = createStreamSocket();
  if (!probe) return probe.error();
  // An interrupted connect of a Unix socket has not connected it: it is
  // asked again.
  const int result = retryOnInterrupt(
      [&] { return connect(probe->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); });
  const int error = errno;
  if (result == 0) return true;
  if (error == ECONNREFUSED) return false;
  return systemError("connect", path, error);
}

namespace {

// Waits until `fd` can be read or `deadline` has come; an error when the
// deadline came first.
Status awaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  pollfd ready{fd, POLLIN, 0};
  const int polled = pollUntil(&ready, 1, deadline);
  if (polled < 0) return systemError("poll", "control connection", errno);
  if (polled == 0) return systemError("read", "control connection", ETIMEDOUT);
  return {};
}

}  // namespace

Result<std::string> readUpTo(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    // Most clients have written and ended their side before the launcher reads: no wait then.
    const ssize_t n = retryOnInterrupt([&] { return recv(fd, bytes.data() + filled, limit - filled, MSG_DONTWAIT); });
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return systemError("read", "control connection", errno);
    if (Status waited = awaitReadable(fd, deadline); !waited) return waited.error();
  }
  bytes.resize(filled);
  return bytes;
}

Status discardUntilEnd(int fd, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return recv(fd, chunk, sizeof chunk, MSG_DONTWAIT); });
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno != EAGAIN && errno != EWOULDBLOCK) return systemError("read", "control connection", errno);
    if (Status waited = awaitReadable(fd, deadline); !waited) return waited;
  }
}

Result<std::size_t> sendWithoutWaiting(int fd, std::string_view bytes) {
  const ssize_t n = retryOnInterrupt([&] { return send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
  if (n < 0) return systemError("send", "control connection", errno);
  return static_cast<std::size_t>(n);
}

Status sendWhole(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = retryOnInterrupt([&] { return send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return systemError("send", "control connection", errno);
    pollfd room{fd, POLLOUT, 0};
    const int polled = pollUntil(&room, 1, deadline);
    if (polled < 0) return systemError("poll", "control connection", errno);
    if (polled == 0) return systemError("send", "control connection", ETIMEDOUT);
  }
  return {};
}

Result<std::size_t> unreadBytes(int fd) {
  int queued = 0;
  if (ioctl(fd, SIOCOUTQ, &queued) != 0) return systemError("ioctl(SIOCOUTQ)", "control connection", errno);
  return static_cast<std::size_t>(queued);
}

}  // namespace quilmare
