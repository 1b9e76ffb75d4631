// SPDX-License-Identifier: Apache-2.0
/* The local service's tunnel records, as the benches that wait for a
 * provider read them: without a JSON parser, as plainly as possible. */
#ifndef QUILMARE_BENCH_TUNNEL_RECORD_H
#define QUILMARE_BENCH_TUNNEL_RECORD_H

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The pid that the record in `tunnels` names; 0 when there is none. */
static inline long recorded_pid(const char *tunnels) {
  DIR *directory = opendir(tunnels);
  if (directory == NULL) return 0;
  long pid = 0;
  for (struct dirent *entry; pid == 0 && (entry = readdir(directory)) != NULL;) {
    const size_t length = strlen(entry->d_name);
    if (length < 5 || strcmp(entry->d_name + length - 5, ".json") != 0) continue;
    char path[PATH_MAX + 256];
    snprintf(path, sizeof path, "%s/%s", tunnels, entry->d_name);
    FILE *file = fopen(path, "r");
    if (file == NULL) continue;
    char text[256];
    const size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = '\0';
    const char *at = strstr(text, "\"pid\"");
    if (at != NULL && (at = strchr(at, ':')) != NULL) pid = atol(at + 1);
  }
  closedir(directory);
  return pid;
}

#endif
