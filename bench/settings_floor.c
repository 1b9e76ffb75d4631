// SPDX-License-Identifier: Apache-2.0
// The floor of reading every saved profile's settings from NetworkManager:
// ListConnections, then GetSettings of each, over one open connection, one
// call at a time and with as many in flight at once as the bus allows.
//
//   settings_floor ROUNDS [pipelined]
//
// Prints "floor=serial ..." and "floor=pipelined ..." (only the latter with
// "pipelined") with the number of profiles and the median, lowest and highest
// round in milliseconds.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

#define SERVICE "org.freedesktop.NetworkManager"
#define SETTINGS_PATH "/org/freedesktop/NetworkManager/Settings"
#define CONNECTION_INTERFACE "org.freedesktop.NetworkManager.Settings.Connection"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void fail(const char* what, int r) {
  fprintf(stderr, "settings_floor: %s: %s\n", what, strerror(-r));
  exit(1);
}

// The profiles' paths; their number in *count.
static char** list_connections(sd_bus* bus, size_t* count) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = NULL;
  int r = sd_bus_call_method(bus, SERVICE, SETTINGS_PATH, SERVICE ".Settings", "ListConnections", &error, &reply, "");
  if (r < 0) fail("ListConnections", r);
  char** paths = NULL;
  r = sd_bus_message_read_strv(reply, &paths);
  if (r < 0) fail("ListConnections reply", r);
  sd_bus_message_unref(reply);
  *count = 0;
  while (paths[*count] != NULL) ++*count;
  return paths;
}

static void serial(sd_bus* bus, char** paths, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = NULL;
    int r = sd_bus_call_method(bus, SERVICE, paths[i], CONNECTION_INTERFACE, "GetSettings", &error, &reply, "");
    if (r < 0) fail("GetSettings", r);
    sd_bus_message_unref(reply);
  }
}

// The bus daemon refuses calls beyond 128 awaiting their answers on one
// connection: at most this many are in flight, the rest wait for room.
#define MOST_IN_FLIGHT 64

static int answered(sd_bus_message* reply, void* in_flight, sd_bus_error* error) {
  (void)error;
  if (sd_bus_message_is_method_error(reply, NULL)) {
    fprintf(stderr, "settings_floor: GetSettings: %s\n", sd_bus_message_get_error(reply)->message);
    exit(1);
  }
  --*(size_t*)in_flight;
  return 0;
}

static void pipelined(sd_bus* bus, char** paths, size_t count) {
  size_t in_flight = 0;
  size_t next = 0;
  while (next < count || in_flight > 0) {
    while (next < count && in_flight < MOST_IN_FLIGHT) {
      int r = sd_bus_call_method_async(bus, NULL, SERVICE, paths[next++], CONNECTION_INTERFACE, "GetSettings",
                                       answered, &in_flight, "");
      if (r < 0) fail("GetSettings", r);
      ++in_flight;
    }
    int r = sd_bus_process(bus, NULL);
    if (r < 0) fail("process", r);
    if (r == 0 && (r = sd_bus_wait(bus, (uint64_t)-1)) < 0) fail("wait", r);
  }
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "pipelined") != 0)) {
    fprintf(stderr, "usage: settings_floor ROUNDS [pipelined]\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  sd_bus* bus = NULL;
  int r = sd_bus_open_system(&bus);
  if (r < 0) fail("the system bus", r);
  void (*modes[])(sd_bus*, char**, size_t) = {serial, pipelined};
  const char* names[] = {"serial", "pipelined"};
  double* spans = calloc((size_t)rounds, sizeof *spans);
  for (int mode = argc == 3 ? 1 : 0; mode < 2; ++mode) {
    size_t count = 0;
    for (int round = 0; round < rounds; ++round) {
      const double begin = now_ms();
      char** paths = list_connections(bus, &count);
      modes[mode](bus, paths, count);
      spans[round] = now_ms() - begin;
      for (size_t i = 0; i < count; ++i) free(paths[i]);
      free(paths);
    }
    qsort(spans, (size_t)rounds, sizeof *spans, by_value);
    printf("floor=%s profiles=%zu p50_ms=%.2f min_ms=%.2f max_ms=%.2f\n", names[mode], count, spans[rounds / 2],
           spans[0], spans[rounds - 1]);
  }
  free(spans);
  sd_bus_unref(bus);
  return 0;
}
