// SPDX-License-Identifier: Apache-2.0
/* The launcher's start/stop path written as plainly as C allows, the
 * reference for the launcher's own start-up cost and memory: find
 * "Quilmare-jvm" beside the executable, create the data directory, replace and
 * bind the control socket, start the child with QUILMARE_SOCKET, accept and
 * read connections on a thread, wait for the child, remove the socket and exit
 * with the child's status. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static int listening;

static void *serve(void *unused) {
  (void)unused;
  for (;;) {
    const int connection = accept4(listening, NULL, NULL, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return NULL;
    }
    char command[256];
    size_t filled = 0;
    ssize_t n;
    while (filled < sizeof command && (n = read(connection, command + filled, sizeof command - filled)) > 0) {
      filled += (size_t)n;
    }
    close(connection);
  }
}

/* mkdir -p for the part of `path` after its first `keep` bytes. */
static void create_directories(char *path, size_t keep) {
  for (char *slash = path + keep + 1; (slash = strchr(slash, '/')) != NULL; ++slash) {
    *slash = '\0';
    mkdir(path, 0777);
    *slash = '/';
  }
  mkdir(path, 0777);
}

int main(void) {
  char child[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", child, sizeof child - 32);
  if (length <= 0) return 0;
  child[length] = '\0';
  strcpy(strrchr(child, '/') + 1, "Quilmare-jvm");
  struct stat found;
  if (stat(child, &found) != 0 || !S_ISREG(found.st_mode)) return 0;

  const char *home = getenv("HOME");
  char directory[PATH_MAX];
  snprintf(directory, sizeof directory, "%s/Library/Application Support/Quilmare", home);
  create_directories(directory, strlen(home));
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  /* The bench's homes are short: a socket path that does not fit is no case here. */
  static const char name[] = "/vpn-control.sock";
  if (strlen(directory) + sizeof name > sizeof address.sun_path) {
    fputs("minimal launcher: bind failed\n", stderr);
    return 1;
  }
  strcat(strcpy(address.sun_path, directory), name);
  unlink(address.sun_path);

  listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) {
    fputs("minimal launcher: failed to create socket\n", stderr);
    return 1;
  }
  const mode_t mask = umask(0177);
  if (bind(listening, (struct sockaddr *)&address, sizeof address) != 0) {
    fputs("minimal launcher: bind failed\n", stderr);
    return 1;
  }
  umask(mask);
  listen(listening, 5);

  size_t count = 0;
  while (environ[count] != NULL) ++count;
  char **environment = calloc(count + 2, sizeof *environment);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (strncmp(environ[i], "QUILMARE_SOCKET=", 16) != 0) environment[kept++] = environ[i];
  }
  char variable[sizeof address.sun_path + 16];
  snprintf(variable, sizeof variable, "QUILMARE_SOCKET=%s", address.sun_path);
  environment[kept] = variable;

  char *arguments[] = {child, NULL};
  pid_t pid;
  const int error = posix_spawn(&pid, child, NULL, NULL, arguments, environment);
  if (error != 0) {
    fprintf(stderr, "minimal launcher: failed to start JVM: %s\n", strerror(error));
    return 1;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  pthread_create(&thread, &attributes, serve, NULL);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(listening);
  unlink(address.sun_path);
  _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}
