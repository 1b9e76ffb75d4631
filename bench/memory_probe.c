// SPDX-License-Identifier: Apache-2.0
/* The memory and idleness of running processes, from /proc: for each pid its
 * peak resident size (VmHWM), its private resident memory (smaps_rollup
 * Private_*: pages that no other process maps) and the dirty part of it, and
 * the context switches of all its threads over the given number of seconds.
 * Prints one line per pid:
 *   pid=P peak_kb=A private_kb=B private_dirty_kb=C threads=T switches=S
 * Usage: memory_probe SECONDS PID... */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The sum of the values of the lines of `path` that start with `key`, in the
 * file's unit; -1 when it cannot be read. */
static long long sum_of(const char *path, const char *key) {
  FILE *file = fopen(path, "r");
  if (file == NULL) return -1;
  long long sum = 0;
  char line[256];
  const size_t length = strlen(key);
  while (fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, key, length) == 0) sum += atoll(strchr(line, ':') + 1);
  }
  fclose(file);
  return sum;
}

/* Voluntary and involuntary switches summed over the threads of `pid`. */
static long long switches(long pid, int *threads) {
  char path[320];
  snprintf(path, sizeof path, "/proc/%ld/task", pid);
  DIR *tasks = opendir(path);
  if (tasks == NULL) return -1;
  long long sum = 0;
  *threads = 0;
  for (struct dirent *task; (task = readdir(tasks)) != NULL;) {
    if (task->d_name[0] == '.') continue;
    snprintf(path, sizeof path, "/proc/%ld/task/%s/status", pid, task->d_name);
    const long long voluntary = sum_of(path, "voluntary_ctxt_switches");
    const long long involuntary = sum_of(path, "nonvoluntary_ctxt_switches");
    if (voluntary >= 0 && involuntary >= 0) sum += voluntary + involuntary, ++*threads;
  }
  closedir(tasks);
  return sum;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fputs("usage: memory_probe SECONDS PID...\n", stderr);
    return 2;
  }
  const int count = argc - 2;
  long long before[count];
  int threads[count];
  for (int i = 0; i < count; ++i) before[i] = switches(atol(argv[i + 2]), &threads[i]);
  /* One sleep for all, so that each process is idle over the same span. */
  usleep((useconds_t)(atof(argv[1]) * 1e6));
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const long pid = atol(argv[i + 2]);
    char path[128];
    snprintf(path, sizeof path, "/proc/%ld/status", pid);
    const long long peak = sum_of(path, "VmHWM");
    snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
    const long long private = sum_of(path, "Private_");
    const long long dirty = sum_of(path, "Private_Dirty");
    const long long after = switches(pid, &threads[i]);
    if (before[i] < 0 || peak < 0 || private < 0 || after < 0) {
      fprintf(stderr, "memory_probe: process %ld cannot be read\n", pid);
      failed = 1;
      continue;
    }
    printf("pid=%ld peak_kb=%lld private_kb=%lld private_dirty_kb=%lld threads=%d switches=%lld\n", pid, peak,
           private, dirty, threads[i], after - before[i]);
  }
  return failed;
}
