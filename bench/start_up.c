// SPDX-License-Identifier: Apache-2.0
/* Times whole runs of several commands, interleaved so that a drift of the
 * machine's speed hits them all alike: each round runs every command once, in
 * an order that rotates from round to round. A command is one string of
 * words separated by spaces, run without a shell, its output thrown away; a
 * run that does not end with status 0 stops the measurement.
 * Prints one line per counted round: the wall time of each command in
 * microseconds, in the order given.
 * Usage: start_up ROUNDS WARMUP COMMAND... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

/* The words of `command`, split in place. */
static char **words_of(char *command) {
  char **words = calloc(strlen(command) / 2 + 2, sizeof *words);
  size_t count = 0;
  for (char *word = strtok(command, " "); word != NULL; word = strtok(NULL, " ")) words[count++] = word;
  return words;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fputs("usage: start_up ROUNDS WARMUP COMMAND...\n", stderr);
    return 2;
  }
  const int rounds = atoi(argv[1]), warmup = atoi(argv[2]), count = argc - 3;
  char **commands[count];
  for (int c = 0; c < count; ++c) commands[c] = words_of(argv[c + 3]);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  uint64_t times[count];
  for (int round = 0; round < warmup + rounds; ++round) {
    for (int k = 0; k < count; ++k) {
      const int c = (round + k) % count;
      const uint64_t begin = now_ns();
      pid_t pid;
      int status = -1;
      if (posix_spawn(&pid, commands[c][0], &quiet, NULL, commands[c], environ) != 0 ||
          waitpid(pid, &status, 0) != pid || status != 0) {
        fprintf(stderr, "start_up: %s: did not run to status 0\n", commands[c][0]);
        return 1;
      }
      times[c] = now_ns() - begin;
    }
    if (round < warmup) continue;
    for (int c = 0; c < count; ++c) printf("%.1f%c", times[c] / 1e3, c + 1 < count ? ' ' : '\n');
  }
  return 0;
}
