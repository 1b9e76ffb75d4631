// SPDX-License-Identifier: Apache-2.0
/* The start road on the local VPN service, timed from the outside: the
 * launcher is started under the current HOME (with a child that waits), then,
 * round after round, "start" is sent and the time taken until the provider
 * runs (its record names a process that executes PROVIDER), and "stop" is
 * sent and the time taken until that process is gone. Before each round the
 * store is removed, so that every round stores into an empty one.
 * Prints one line per road with the median, the 10th and 90th percentile and
 * the extremes in milliseconds:
 *   road=start p50_ms=… p10_ms=… p90_ms=… min_ms=… max_ms=…
 * Then KEPT more rounds, untimed, start into the store the last one left.
 * Over all rounds the kernel counts (inotify) what each start did to
 * preferences.json: its opens, and the renames that put it in place:
 *   store opens_most=… renames_most=… renames_fewest=… starts=…
 * Usage: start_road LAUNCHER SOCKET PROVIDER STORE_DIRECTORY ROUNDS */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdalign.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tunnel_record.h"

extern char **environ;

static const uint64_t give_up_ns = 10000000000u;
static struct sockaddr_un address = {.sun_family = AF_UNIX};
static const char *provider;
static char preferences[PATH_MAX], tunnels[PATH_MAX];

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void nap(void) {
  const struct timespec pause = {0, 50000};
  nanosleep(&pause, NULL);
}

static int send_word(const char *word) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int result = -1;
  if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0 &&
      write(fd, word, strlen(word)) == (ssize_t)strlen(word) && shutdown(fd, SHUT_WR) == 0) {
    char reply[16];
    while (read(fd, reply, sizeof reply) > 0) {
    }
    result = 0;
  }
  close(fd);
  return result;
}

static int records_left(void) {
  DIR *directory = opendir(tunnels);
  if (directory == NULL) return 0;
  int count = 0;
  for (struct dirent *entry; (entry = readdir(directory)) != NULL;) {
    const size_t length = strlen(entry->d_name);
    if (length >= 5 && strcmp(entry->d_name + length - 5, ".json") == 0) ++count;
  }
  closedir(directory);
  return count;
}

static int executes_provider(long pid) {
  char path[64], target[PATH_MAX];
  snprintf(path, sizeof path, "/proc/%ld/exe", pid);
  const ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strcmp(target, provider) == 0;
}

/* Gone: no such process, or a zombie, which this process (their subreaper) reaps. */
static int gone(long pid) {
  char path[64], text[512];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE *file = fopen(path, "r");
  if (file == NULL) return 1;
  const size_t n = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[n] = '\0';
  const char *close_paren = strrchr(text, ')');
  if (close_paren == NULL || close_paren[1] == '\0' || (close_paren[2] != 'Z' && close_paren[2] != 'X')) return 0;
  waitpid((pid_t)pid, NULL, WNOHANG);
  return 1;
}

/* The store's accesses as inotify reports them. */
static int accesses = -1;

/* The opens of preferences.json and the renames onto it since the last call. */
static void take_accesses(int *opens, int *renames) {
  *opens = *renames = 0;
  alignas(struct inotify_event) char buffer[16384];
  ssize_t n;
  while ((n = read(accesses, buffer, sizeof buffer)) > 0) {
    for (const char *at = buffer; at < buffer + n;) {
      const struct inotify_event *event = (const struct inotify_event *)at;
      if (event->len > 0 && strcmp(event->name, "preferences.json") == 0) {
        *opens += (event->mask & IN_OPEN) != 0;
        *renames += (event->mask & IN_MOVED_TO) != 0;
      }
      at += sizeof *event + event->len;
    }
  }
}

/* mkdir -p, each directory made private as the launcher makes them. */
static void make_directories(const char *path) {
  char partial[PATH_MAX];
  snprintf(partial, sizeof partial, "%s", path);
  for (char *slash = partial + 1; (slash = strchr(slash, '/')) != NULL; ++slash) {
    *slash = '\0';
    mkdir(partial, 0700);
    *slash = '/';
  }
  mkdir(partial, 0700);
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static void report(const char *road, double *ms, int rounds) {
  qsort(ms, (size_t)rounds, sizeof *ms, by_value);
  printf("road=%s p50_ms=%.2f p10_ms=%.2f p90_ms=%.2f min_ms=%.2f max_ms=%.2f\n", road, ms[rounds / 2],
         ms[rounds / 10], ms[rounds * 9 / 10], ms[0], ms[rounds - 1]);
}

/* The provider of the current round, ended too when the road fails. */
static long provider_pid;

static int fail(const char *what, pid_t launcher) {
  fprintf(stderr, "start_road: %s\n", what);
  if (provider_pid > 0) kill((pid_t)provider_pid, SIGKILL);
  kill(launcher, SIGTERM);
  waitpid(launcher, NULL, 0);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fputs("usage: start_road LAUNCHER SOCKET PROVIDER STORE_DIRECTORY ROUNDS\n", stderr);
    return 2;
  }
  snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[2]);
  provider = argv[3];
  snprintf(preferences, sizeof preferences, "%s/preferences.json", argv[4]);
  snprintf(tunnels, sizeof tunnels, "%s/tunnels", argv[4]);
  const int rounds = atoi(argv[5]);
  if (rounds < 1) return 2;
  /* The store is there before the launcher, so that every access is seen. */
  make_directories(argv[4]);
  accesses = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (accesses < 0 || inotify_add_watch(accesses, argv[4], IN_OPEN | IN_MOVED_TO) < 0) {
    perror("start_road: inotify");
    return 1;
  }
  int opens_most = 0, renames_most = 0, renames_fewest = INT_MAX;

  /* Providers leave the launcher's process tree; as their subreaper this
   * process sees them end and reaps them. */
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t launcher;
  char *launcher_argv[] = {argv[1], NULL};
  if (posix_spawn(&launcher, argv[1], NULL, NULL, launcher_argv, environ) != 0) {
    perror("start_road: launcher");
    return 1;
  }
  for (const uint64_t give_up = now_ns() + give_up_ns; send_word("hello") != 0; nap()) {
    if (now_ns() > give_up) return fail("the launcher never listened", launcher);
  }

  double *start_ms = calloc((size_t)rounds, sizeof *start_ms);
  double *stop_ms = calloc((size_t)rounds, sizeof *stop_ms);
  enum { KEPT = 5 };
  for (int round = 0; round < rounds + KEPT; ++round) {
    if (round < rounds) unlink(preferences);
    int opens, renames;
    take_accesses(&opens, &renames);
    uint64_t begin = now_ns();
    if (send_word("start") != 0) return fail("start: not sent", launcher);
    long pid;
    while ((pid = recorded_pid(tunnels)) == 0 || !executes_provider(pid)) {
      provider_pid = pid;
      if (now_ns() - begin > give_up_ns) return fail("start: no provider ran", launcher);
      nap();
    }
    provider_pid = pid;
    if (round < rounds) start_ms[round] = (now_ns() - begin) / 1e6;
    /* The provider's record, written last of all that a start does, is there. */
    take_accesses(&opens, &renames);
    if (opens > opens_most) opens_most = opens;
    if (renames > renames_most) renames_most = renames;
    if (renames < renames_fewest) renames_fewest = renames;

    begin = now_ns();
    if (send_word("stop") != 0) return fail("stop: not sent", launcher);
    while (!gone(pid)) {
      if (now_ns() - begin > give_up_ns) return fail("stop: the provider stayed", launcher);
      nap();
    }
    if (round < rounds) stop_ms[round] = (now_ns() - begin) / 1e6;
    while (records_left() > 0) {
      if (now_ns() - begin > give_up_ns) return fail("stop: the record stayed", launcher);
      nap();
    }
  }
  kill(launcher, SIGTERM);
  while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
  }
  report("start", start_ms, rounds);
  report("stop", stop_ms, rounds);
  printf("store opens_most=%d renames_most=%d renames_fewest=%d starts=%d\n", opens_most, renames_most,
         renames_fewest, rounds + KEPT);
  return 0;
}
