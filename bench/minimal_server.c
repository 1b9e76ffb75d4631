/* The reference for command throughput: a Unix-socket server that accepts one
 * connection at a time, reads it to its end (at most 256 bytes) and closes
 * it, with nothing else around. Runs until it is killed.
 * Usage: minimal_server SOCKET */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: minimal_server SOCKET\n", stderr);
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
    close(connection);
  }
}
