// SPDX-License-Identifier: Apache-2.0
/* Sequential control round trips against a Unix socket, as the client of the
 * launcher makes them: connect, write the word, shut down writing, read to the
 * end of the stream, close. After a short warm-up it makes round trips for the
 * given time and prints one line:
 *   trips=N rate=R p50_us=A p90_us=B p99_us=C
 * With "each", it then prints every round trip's time in microseconds, one a
 * line, in order.
 * Usage: round_trips SOCKET WORD SECONDS [each] */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static struct sockaddr_un address = {.sun_family = AF_UNIX};

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

/* One round trip; 0 when it went through. */
static int round_trip(const char *word, size_t length) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result = -1;
  if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0 &&
      write(fd, word, length) == (ssize_t)length && shutdown(fd, SHUT_WR) == 0) {
    char reply[64];
    ssize_t n;
    while ((n = read(fd, reply, sizeof reply)) > 0) {
    }
    result = n == 0 ? 0 : -1;
  }
  close(fd);
  return result;
}

static int by_value(const void *a, const void *b) {
  const uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && strcmp(argv[4], "each") != 0)) {
    fputs("usage: round_trips SOCKET WORD SECONDS [each]\n", stderr);
    return 2;
  }
  snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
  const char *word = argv[2];
  const size_t length = strlen(word);
  const uint64_t span = (uint64_t)(atof(argv[3]) * 1e9);

  /* The server may still be coming up: wait for it, for 5 seconds at most. */
  const uint64_t give_up = now_ns() + 5000000000u;
  while (round_trip(word, length) != 0) {
    if (now_ns() > give_up) {
      fprintf(stderr, "round_trips: %s: no server\n", argv[1]);
      return 1;
    }
    usleep(1000);
  }
  for (const uint64_t warm = now_ns() + span / 10; now_ns() < warm;) round_trip(word, length);

  size_t capacity = 1 << 16, trips = 0;
  uint64_t *times = malloc(capacity * sizeof *times);
  const uint64_t start = now_ns(), end = start + span;
  uint64_t before = start;
  while (before < end) {
    if (round_trip(word, length) != 0) {
      fprintf(stderr, "round_trips: %s: round trip failed: %s\n", argv[1], strerror(errno));
      return 1;
    }
    const uint64_t after = now_ns();
    if (trips == capacity) times = realloc(times, (capacity *= 2) * sizeof *times);
    times[trips++] = after - before;
    before = after;
  }
  uint64_t *in_order = NULL;
  if (argc == 5 && (in_order = malloc(trips * sizeof *in_order)) != NULL) memcpy(in_order, times, trips * sizeof *times);
  qsort(times, trips, sizeof *times, by_value);
  printf("trips=%zu rate=%.0f p50_us=%.2f p90_us=%.2f p99_us=%.2f\n", trips, trips / ((before - start) / 1e9),
         times[trips / 2] / 1e3, times[trips * 9 / 10] / 1e3, times[trips * 99 / 100] / 1e3);
  for (size_t i = 0; in_order != NULL && i < trips; ++i) printf("%.2f\n", in_order[i] / 1e3);
  return 0;
}
