// SPDX-License-Identifier: Apache-2.0
// minimal_launcher.c written in C++ with the standard library (std::string,
// std::vector, std::thread), built and linked as the Debian package builds the
// launcher: with the shared C++ runtime and Debian's flags. What the launcher
// pays beyond the C launcher for loading that runtime, this pays too.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The socket is already listening when the child is spawned, so a child that connects at once
// waits in the backlog until the thread accepts it. From then on a detached thread drains
// connections while main blocks in waitpid; the two share only the listening descriptor. The
// child's end drives the shutdown: main closes and unlinks the socket and passes the status on.
extern char** environ;

namespace {

// Takes one connection at a time and drops what it reads, up to 256 bytes, without an answer. An
// accept error other than an interruption or an aborted connection ends the thread.
void serve(int listening) {
  for (;;) {
    const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    char command[256];
    std::size_t filled = 0;
    ssize_t n;
    while (filled < sizeof command && (n = read(connection, command + filled, sizeof command - filled)) > 0) {
      filled += static_cast<std::size_t>(n);
    }
    close(connection);
  }
}

}  // namespace

int main() {
  char self[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 0;
  std::string child(self, static_cast<std::size_t>(length));
  child.replace(child.rfind('/') + 1, std::string::npos, "Quilmare-jvm");
  struct stat found;
  if (stat(child.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return 0;

  const std::string home = std::getenv("HOME");
  const std::string directory = home + "/Library/Application Support/Quilmare";
  // mkdir -p for the part below the home.
  for (std::size_t slash = directory.find('/', home.size() + 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    // For a home of /home/u this makes /home/u/Library, then its "Application Support"; the last
    // level follows the loop. An existing directory just makes mkdir fail, which is ignored.
    mkdir(directory.substr(0, slash).c_str(), 0777);
  }
  mkdir(directory.c_str(), 0777);
  const std::string socketPath = directory + "/vpn-control.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The equal case is refused too, since the terminating NUL needs a byte.
  if (socketPath.size() >= sizeof address.sun_path) {
    std::fputs("minimal launcher: bind failed\n", stderr);
    return 1;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // bind fails if a socket file from an earlier run is still there.
  unlink(address.sun_path);

  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) {
    std::fputs("minimal launcher: failed to create socket\n", stderr);
    return 1;
  }
  // Masking 0177 creates the socket with mode 0600; the old mask returns before the spawn, because
  // the child inherits it.
  const mode_t mask = umask(0177);
  if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fputs("minimal launcher: bind failed\n", stderr);
    return 1;
  }
  umask(mask);
  listen(listening, 5);

  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "QUILMARE_SOCKET=", 16) != 0) environment.push_back(*variable);
  }
  std::string variable = "QUILMARE_SOCKET=" + socketPath;
  // The vector holds bare pointers, so this string must stay alive and unchanged until the spawn.
  environment.push_back(variable.data());
  environment.push_back(nullptr);

  char* arguments[] = {child.data(), nullptr};
  pid_t pid;
  const int error = posix_spawn(&pid, child.c_str(), nullptr, nullptr, arguments, environment.data());
  if (error != 0) {
    std::fprintf(stderr, "minimal launcher: failed to start JVM: %s\n", std::strerror(error));
    return 1;
  }
  std::thread(serve, listening).detach();

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(listening);
  unlink(address.sun_path);
  // A child ended by SIGTERM (15) gives 143. _exit runs no static destructors, which the detached
  // thread could otherwise overlap.
  _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}
