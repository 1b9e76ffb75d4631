// SPDX-License-Identifier: Apache-2.0
// Stands in for "Quilmare-jvm" in the launcher's tests. What it does comes
// from its environment, so that each test asks for just what it looks at:
//   TEST_JVM_REPORT   file to write its arguments, working directory,
//                     environment, open descriptors, what its standard
//                     error is and its signal state to
//   TEST_JVM_SIGNALS  file to append each passed-on signal's number to
//   TEST_JVM_SEND     words to send, one connection each, separated by ","
//   TEST_JVM_READY    file to create once it is ready
//   TEST_JVM_HOLD     when set, wait for the end of standard input
//   TEST_JVM_EXIT     exit status (default 0)
//   TEST_JVM_RAISE    signal number to end itself with instead
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

const char* setting(const char* name) { return std::getenv(name); }

int signalsFd = -1;

void recordSignal(int signal) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%d\n", signal);
  (void)!write(signalsFd, text, static_cast<std::size_t>(length));
}

std::string statusLine(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(std::strlen(key));
  }
  return {};
}

void writeReport(const char* path, int argc, char** argv) {
  std::ostringstream report;
  report << "argc=" << argc << "\n";
  for (int i = 0; i < argc; ++i) report << "argv=" << argv[i] << "\n";
  char cwd[4096];
  report << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      report << "fd=" << entry->d_name << "\n";
    }
    closedir(fds);
  }
  char standardError[4096];
  const ssize_t length = readlink("/proc/self/fd/2", standardError, sizeof standardError - 1);
  report << "stderr=" << std::string(standardError, length > 0 ? static_cast<std::size_t>(length) : 0) << "\n";
  report << "sigblk=" << statusLine("SigBlk:\t") << "\n";
  report << "sigign=" << statusLine("SigIgn:\t") << "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) report << "env=" << *entry << "\n";
  std::ofstream(path) << report.str();
}

int connectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("test_jvm: connect");
    close(fd);
    return -1;
  }
  return fd;
}

void send(const std::string& word) {
  const char* path = setting("QUILMARE_SOCKET");
  if (path == nullptr) return;
  const int fd = connectTo(path);
  if (fd < 0) std::exit(90);
  (void)!write(fd, word.data(), word.size());
  shutdown(fd, SHUT_WR);
  char byte;
  if (read(fd, &byte, 1) != 0) std::exit(91);  // the launcher never answers
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = setting("TEST_JVM_REPORT")) writeReport(path, argc, argv);
  if (const char* path = setting("TEST_JVM_SIGNALS")) {
    signalsFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) ::signal(signal, recordSignal);
    struct sigaction onTerm {};
    onTerm.sa_handler = [](int signal) {
      recordSignal(signal);
      _exit(7);
    };
    sigaction(SIGTERM, &onTerm, nullptr);
  }
  if (const char* words = setting("TEST_JVM_SEND")) {
    std::stringstream list(words);
    for (std::string word; std::getline(list, word, ',');) send(word);
  }
  if (const char* path = setting("TEST_JVM_READY")) close(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (setting("TEST_JVM_HOLD") != nullptr) {
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) != 0) {
    }
  }
  if (const char* number = setting("TEST_JVM_RAISE")) {
    signal(std::atoi(number), SIG_DFL);
    raise(std::atoi(number));
  }
  const char* status = setting("TEST_JVM_EXIT");
  return status ? std::atoi(status) : 0;
}
