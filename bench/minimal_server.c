// SPDX-License-Identifier: Apache-2.0
/* The reference for command throughput: a Unix-socket server that accepts one
 * connection at a time, reads it to its end (at most 256 bytes) and closes
 * it, with nothing else around. Runs until it is killed.
 * Given a STORE file, it also does the store work of a "stop" for each
 * connection: reads the whole file afresh, looks for the configurations
 * described "Quilmare" in it and looks up a tunnel record for each.
 * With "status" after the STORE, it does the work of a "status" instead:
 * reads the whole file afresh, takes the identifier of the first
 * configuration described "Quilmare", reads its tunnel record in the
 * "tunnels" directory beside the file, and writes the answer
 * ("connected\n" when there is a record, else "disconnected\n").
 * Usage: minimal_server SOCKET [STORE [status]] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/* The whole of file `path`, NUL-terminated; NULL when it cannot be read. */
static char *read_all(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  char *text = fstat(fd, &st) == 0 ? malloc((size_t)st.st_size + 1) : NULL;
  size_t filled = 0;
  ssize_t n;
  while (text && filled < (size_t)st.st_size && (n = read(fd, text + filled, (size_t)st.st_size - filled)) > 0) {
    filled += (size_t)n;
  }
  close(fd);
  if (text) text[filled] = 0;
  return text;
}

static void status_work(const char *store, int connection) {
  char *text = read_all(store);
  const char *answer = "invalid\n";
  const char *found = text ? strstr(text, "\"localizedDescription\":\"Quilmare\"") : NULL;
  const char *identifier = found ? strstr(text, "\"identifier\":\"") : NULL;
  if (identifier) {
    char record[4096];
    const char *slash = strrchr(store, '/');
    snprintf(record, sizeof record, "%.*s/tunnels/%.36s.json", (int)(slash ? slash - store : 0), store,
             identifier + strlen("\"identifier\":\""));
    char *bytes = read_all(record);
    answer = bytes ? "connected\n" : "disconnected\n";
    free(bytes);
  }
  free(text);
  (void)send(connection, answer, strlen(answer), MSG_DONTWAIT | MSG_NOSIGNAL);
}

static void stop_work(const char *store) {
  char *text = read_all(store);
  if (!text) return;
  char record[4096];
  for (const char *at = text; (at = strstr(at, "\"localizedDescription\":\"Quilmare\"")) != NULL; ++at) {
    snprintf(record, sizeof record, "%s.tunnels/record.json", store);
    struct stat none;
    (void)lstat(record, &none);
  }
  free(text);
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 4 || (argc == 4 && strcmp(argv[3], "status") != 0)) {
    fputs("usage: minimal_server SOCKET [STORE [status]]\n", stderr);
    return 2;
  }
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
  unlink(address.sun_path);
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0 || bind(listening, (struct sockaddr *)&address, sizeof address) != 0 ||
      listen(listening, 5) != 0) {
    perror("minimal_server");
    return 1;
  }
  for (;;) {
    const int connection = accept4(listening, NULL, NULL, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      perror("minimal_server: accept");
      return 1;
    }
    char command[256];
    size_t filled = 0;
    ssize_t n;
    while (filled < sizeof command && (n = read(connection, command + filled, sizeof command - filled)) > 0) {
      filled += (size_t)n;
    }
    if (argc == 3) stop_work(argv[2]);
    if (argc == 4) status_work(argv[2], connection);
    close(connection);
  }
}
