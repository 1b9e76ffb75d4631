// SPDX-License-Identifier: Apache-2.0
/* The reference for "status" on NetworkManager: the D-Bus calls that the
 * launcher makes for one, over one connection opened once, as plainly as
 * sd-bus makes them. The launcher keeps a view of the profiles current from
 * NetworkManager's announcements, so only its first listing reads them all;
 * here they are listed once before the rounds (ListConnections, then
 * GetSettings of each, whose replies are not decoded). Each round reads the
 * manager's ActiveConnections, GetAll of each active connection's properties,
 * and the VpnState of the one whose Uuid is UUID. After one round of warm-up,
 * prints the time of each round in milliseconds, one a line.
 * Usage: status_calls UUID ROUNDS */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

#define NM "org.freedesktop.NetworkManager"
#define NM_PATH "/org/freedesktop/NetworkManager"
#define PROPERTIES "org.freedesktop.DBus.Properties"

static sd_bus *bus;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void fail(const char *what, int r) {
  fprintf(stderr, "status_calls: %s: %s\n", what, strerror(-r));
  exit(1);
}

/* The object paths of an "ao" reply, or of a "v" holding one; their count in *count. */
static char **paths(sd_bus_message *reply, int in_variant, size_t *count) {
  int r;
  if (in_variant && (r = sd_bus_message_enter_container(reply, 'v', "ao")) < 0) fail("variant", r);
  if ((r = sd_bus_message_enter_container(reply, 'a', "o")) < 0) fail("array", r);
  size_t size = 0, capacity = 16;
  char **list = malloc(capacity * sizeof *list);
  const char *path;
  while ((r = sd_bus_message_read(reply, "o", &path)) > 0) {
    if (size == capacity) list = realloc(list, (capacity *= 2) * sizeof *list);
    list[size++] = strdup(path);
  }
  if (r < 0) fail("read", r);
  *count = size;
  return list;
}

static void release(char **list, size_t count) {
  for (size_t i = 0; i < count; ++i) free(list[i]);
  free(list);
}

/* Every profile's settings, read once. */
static void list_profiles(void) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = NULL;
  int r = sd_bus_call_method(bus, NM, NM_PATH "/Settings", NM ".Settings", "ListConnections", &error, &reply, "");
  if (r < 0) fail("ListConnections", r);
  size_t profiles;
  char **profile = paths(reply, 0, &profiles);
  sd_bus_message_unref(reply);
  for (size_t i = 0; i < profiles; ++i) {
    reply = NULL;
    r = sd_bus_call_method(bus, NM, profile[i], NM ".Settings.Connection", "GetSettings", &error, &reply, "");
    if (r < 0) fail("GetSettings", r);
    sd_bus_message_unref(reply);
  }
  release(profile, profiles);
}

/* One round; the VpnState found, or -1. */
static int status_round(const char *uuid) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = NULL;
  int r = sd_bus_call_method(bus, NM, NM_PATH, PROPERTIES, "Get", &error, &reply, "ss", NM, "ActiveConnections");
  if (r < 0) fail("ActiveConnections", r);
  size_t actives;
  char **active = paths(reply, 1, &actives);
  sd_bus_message_unref(reply);
  int state = -1;
  for (size_t i = 0; i < actives && state < 0; ++i) {
    reply = NULL;
    r = sd_bus_call_method(bus, NM, active[i], PROPERTIES, "GetAll", &error, &reply, "s", NM ".Connection.Active");
    if (r < 0) fail("GetAll", r);
    int ours = 0;
    if ((r = sd_bus_message_enter_container(reply, 'a', "{sv}")) < 0) fail("GetAll reply", r);
    while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
      const char *name;
      if ((r = sd_bus_message_read(reply, "s", &name)) < 0) fail("name", r);
      if (strcmp(name, "Uuid") == 0) {
        const char *value;
        if ((r = sd_bus_message_read(reply, "v", "s", &value)) < 0) fail("Uuid", r);
        ours = strcmp(value, uuid) == 0;
      } else if ((r = sd_bus_message_skip(reply, "v")) < 0) {
        fail("skip", r);
      }
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    if (!ours) continue;
    uint32_t vpn = 0;
    r = sd_bus_get_property_trivial(bus, NM, active[i], NM ".VPN.Connection", "VpnState", &error, 'u', &vpn);
    if (r < 0) fail("VpnState", r);
    state = (int)vpn;
  }
  release(active, actives);
  return state;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: status_calls UUID ROUNDS\n", stderr);
    return 2;
  }
  const int rounds = atoi(argv[2]);
  int r = sd_bus_open_system(&bus);
  if (r < 0) fail("the system bus", r);
  list_profiles();
  if (status_round(argv[1]) < 0) {
    fputs("status_calls: no active connection has that uuid\n", stderr);
    return 1;
  }
  for (int i = 0; i < rounds; ++i) {
    const double before = now_ms();
    (void)status_round(argv[1]);
    printf("%.3f\n", now_ms() - before);
  }
  return 0;
}
