// SPDX-License-Identifier: Apache-2.0
/* The bench's "Quilmare-jvm". It exits at once with status 0, or, when
 * BENCH_CHILD_PAUSE names a file, writes its pid there and sleeps until a
 * signal ends it: an idle client that makes no system call at all. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  const char *pause_file = getenv("BENCH_CHILD_PAUSE");
  if (pause_file == NULL) return 0;
  /* Written whole under another name and renamed, so a reader never sees half. */
  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.tmp", pause_file);
  FILE *file = fopen(temporary, "w");
  if (file == NULL) return 2;
  fprintf(file, "%ld\n", (long)getpid());
  if (fclose(file) != 0 || rename(temporary, pause_file) != 0) return 2;
  for (;;) pause();
}
