// SPDX-License-Identifier: Apache-2.0
/* How soon "watch" tells a change on the local VPN service: from the
 * provider's exit to each watcher reading the new answer.
 *
 *   watch_latency SOCKET TUNNELS_DIRECTORY ROUNDS
 *     Round after round, alternately with 1 and with 16 watchers: the
 *     watchers connect (each writes "watch", ends its writing and reads its
 *     first answer), "start" is sent and every watcher reads "connected";
 *     then the provider that the record in TUNNELS_DIRECTORY names is killed
 *     (SIGKILL), its exit is seen through a pidfd, and the time is taken until
 *     each watcher has read an answer that is no longer "connected". The
 *     watchers then close. Prints one line per count of watchers with the
 *     median and 99th percentile, over the rounds, of the time to the last
 *     watcher, in milliseconds:
 *       watchers=N p50_ms=... p99_ms=... min_ms=... max_ms=...
 *   watch_latency SOCKET hold COUNT
 *     Connects COUNT watchers, reads their first answers, prints "ready" and
 *     sleeps until a signal ends it, the watchers still connected. */
#define _GNU_SOURCE
#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "tunnel_record.h"

#define MOST 16

static struct sockaddr_un address = {.sun_family = AF_UNIX};

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void fail(const char *what) {
  fprintf(stderr, "watch_latency: %s\n", what);
  exit(1);
}

static int connect_word(const char *word) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0 ||
      write(fd, word, strlen(word)) != (ssize_t)strlen(word) || shutdown(fd, SHUT_WR) != 0) {
    fail("cannot reach the launcher");
  }
  return fd;
}

/* A watcher: its connection and what it has read of the answer under way. */
struct watcher {
  int fd;
  char buffer[1024];
  size_t filled;
  char answer[1024]; /* the last whole answer read */
};

/* Reads what has come; 1 when a whole answer (ending in an empty line) was read. */
static int read_answer(struct watcher *w) {
  const ssize_t n = read(w->fd, w->buffer + w->filled, sizeof w->buffer - 1 - w->filled);
  if (n <= 0) fail("a watcher's stream ended");
  w->filled += (size_t)n;
  w->buffer[w->filled] = '\0';
  /* The last whole answer read counts; a part of the next waits for its end. */
  int whole = 0;
  char *next = w->buffer;
  for (char *end; (end = strstr(next, "\n\n")) != NULL; next = end + 2) {
    snprintf(w->answer, sizeof w->answer, "%.*s", (int)(end - next + 1), next);
    whole = 1;
  }
  w->filled -= (size_t)(next - w->buffer);
  memmove(w->buffer, next, w->filled + 1);
  return whole;
}

static int is_connected(const struct watcher *w) { return strcmp(w->answer, "connected\n") == 0; }

/* Reads every watcher until each has read an answer for which `wanted` holds
 * (or does not, with `negate`); the time the last one did. */
static double await_all(struct watcher *watchers, int count, int negate) {
  int done[MOST] = {0};
  int left = count;
  double last = 0;
  const double give_up = now_ms() + 10000;
  while (left > 0) {
    struct pollfd polled[MOST];
    for (int i = 0; i < count; ++i) polled[i] = (struct pollfd){.fd = done[i] ? -1 : watchers[i].fd, .events = POLLIN};
    if (poll(polled, (nfds_t)count, 1000) < 0) fail("poll");
    if (now_ms() > give_up) fail("the watchers were not told within 10 s");
    for (int i = 0; i < count; ++i) {
      if (done[i] || !(polled[i].revents & (POLLIN | POLLHUP))) continue;
      if (read_answer(&watchers[i]) && is_connected(&watchers[i]) != negate) {
        done[i] = 1;
        --left;
        last = now_ms();
      }
    }
  }
  return last;
}

static void connect_watchers(struct watcher *watchers, int count) {
  for (int i = 0; i < count; ++i) {
    watchers[i] = (struct watcher){.fd = connect_word("watch")};
    while (!read_answer(&watchers[i])) {
    }
  }
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static void report(int watchers, double *ms, int rounds) {
  qsort(ms, (size_t)rounds, sizeof *ms, by_value);
  printf("watchers=%d p50_ms=%.3f p99_ms=%.3f min_ms=%.3f max_ms=%.3f\n", watchers, ms[rounds / 2],
         ms[(rounds * 99) / 100], ms[0], ms[rounds - 1]);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fputs("usage: watch_latency SOCKET TUNNELS_DIRECTORY ROUNDS | watch_latency SOCKET hold COUNT\n", stderr);
    return 2;
  }
  snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
  static struct watcher watchers[MOST];
  if (strcmp(argv[2], "hold") == 0) {
    const int count = atoi(argv[3]);
    if (count < 1 || count > MOST) return 2;
    connect_watchers(watchers, count);
    puts("ready");
    fflush(stdout);
    for (;;) pause();
  }
  const char *tunnels = argv[2];
  const int rounds = atoi(argv[3]);
  if (rounds < 1) return 2;
  double *one = calloc((size_t)rounds, sizeof *one), *many = calloc((size_t)rounds, sizeof *many);
  for (int round = 0; round < 2 * rounds; ++round) {
    const int count = round % 2 ? MOST : 1;
    connect_watchers(watchers, count);
    close(connect_word("start"));
    (void)await_all(watchers, count, 0);
    const long pid = recorded_pid(tunnels);
    if (pid <= 0) fail("no provider is recorded");
    const int pidfd = (int)syscall(SYS_pidfd_open, (pid_t)pid, 0);
    if (pidfd < 0) fail("pidfd_open");
    if (kill((pid_t)pid, SIGKILL) != 0) fail("kill");
    struct pollfd exited = {.fd = pidfd, .events = POLLIN};
    if (poll(&exited, 1, 10000) != 1) fail("the provider did not exit");
    const double begin = now_ms();
    const double told = await_all(watchers, count, 1) - begin;
    (count == 1 ? one : many)[round / 2] = told;
    close(pidfd);
    for (int i = 0; i < count; ++i) close(watchers[i].fd);
    /* The launcher lets the closed watchers go before the next ones come. */
    const struct timespec pause = {0, 20000000};
    nanosleep(&pause, NULL);
  }
  report(1, one, rounds);
  report(MOST, many, rounds);
  return 0;
}
