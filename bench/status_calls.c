// SPDX-License-Identifier: Apache-2.0
/* The reference for "status" on NetworkManager: the D-Bus calls that the
 * launcher makes for one, over one connection opened once, as plainly as
 * sd-bus makes them. The launcher keeps views of the profiles and of the
 * active connections current from NetworkManager's announcements, so a
 * "status" makes one round trip to the daemon (a Properties.Get of its
 * Version, which its policy lets every user ask: once it has answered, every
 * announcement made before has come in) and answers from the views. Each
 * round here is that Get. After one round of warm-up, prints the
 * time of each round in milliseconds, one a line.
 * Usage: status_calls ROUNDS */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

#define NM "org.freedesktop.NetworkManager"
#define NM_PATH "/org/freedesktop/NetworkManager"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void ping(sd_bus *bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = NULL;
  const int r = sd_bus_call_method(bus, NM, NM_PATH, "org.freedesktop.DBus.Properties", "Get", &error, &reply, "ss",
                                   NM, "Version");
  if (r < 0) {
    fprintf(stderr, "status_calls: Get: %s\n", error.message ? error.message : strerror(-r));
    exit(1);
  }
  sd_bus_message_unref(reply);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: status_calls ROUNDS\n", stderr);
    return 2;
  }
  const int rounds = atoi(argv[1]);
  sd_bus *bus = NULL;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) {
    fprintf(stderr, "status_calls: the system bus: %s\n", strerror(-r));
    return 1;
  }
  ping(bus);
  for (int i = 0; i < rounds; ++i) {
    const double before = now_ms();
    ping(bus);
    printf("%.3f\n", now_ms() - before);
  }
  sd_bus_unref(bus);
  return 0;
}
