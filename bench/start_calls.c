// SPDX-License-Identifier: Apache-2.0
/* The reference for a later "start" and a "stop" on NetworkManager: the
 * D-Bus calls that the launcher makes for them, over one connection opened
 * once, as plainly as sd-bus makes them.
 *   start: Update2 of the profile (its settings as read, with its secrets:
 *          what the launcher sends back), GetSettings (the load back),
 *          DeactivateConnection of its active connection and
 *          ActivateConnection, timed until the answer to the last;
 *   stop:  DeactivateConnection, timed until the active connection's
 *          StateChanged to deactivated.
 * Each round starts with the profile's tunnel up (its active connection
 * announced activated, and 0.2 s more); after the stop it is activated
 * again, untimed, and let come up before the next round.
 * Prints one line per round:  start_ms=... stop_ms=...
 * Usage: start_calls PROFILE_PATH ROUNDS */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <time.h>

#define NM "org.freedesktop.NetworkManager"
#define NM_PATH "/org/freedesktop/NetworkManager"
#define CONNECTION NM ".Settings.Connection"
#define TO_DISK 0x1u

static sd_bus *bus;
static const char *profile;
static char active[256];
/* The last state of `active` that NetworkManager announced. */
static uint32_t state;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void check(int r, const char *what) {
  if (r >= 0) return;
  fprintf(stderr, "start_calls: %s: %s\n", what, strerror(-r));
  exit(1);
}

static sd_bus_message *call(const char *path, const char *interface, const char *member, sd_bus_message *m) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message *reply = NULL;
  if (m == NULL) {
    check(sd_bus_message_new_method_call(bus, &m, NM, path, interface, member), member);
  }
  const int r = sd_bus_call(bus, m, 0, &error, &reply);
  if (r < 0) {
    fprintf(stderr, "start_calls: %s: %s\n", member, error.message ? error.message : strerror(-r));
    exit(1);
  }
  sd_bus_message_unref(m);
  return reply;
}

/* Appends the profile's settings as read, with the vpn setting's secrets. */
static void append_settings(sd_bus_message *m, sd_bus_message *settings, sd_bus_message *secrets) {
  check(sd_bus_message_rewind(settings, 1), "rewind");
  check(sd_bus_message_open_container(m, 'a', "{sa{sv}}"), "open");
  check(sd_bus_message_enter_container(settings, 'a', "{sa{sv}}"), "enter");
  while (sd_bus_message_enter_container(settings, 'e', "sa{sv}") > 0) {
    const char *name;
    check(sd_bus_message_read(settings, "s", &name), "setting");
    check(sd_bus_message_open_container(m, 'e', "sa{sv}"), "open");
    check(sd_bus_message_append(m, "s", name), "append");
    if (strcmp(name, "vpn") != 0) {
      check(sd_bus_message_copy(m, settings, 0), "copy");
    } else {
      check(sd_bus_message_open_container(m, 'a', "{sv}"), "open");
      check(sd_bus_message_enter_container(settings, 'a', "{sv}"), "enter");
      while (sd_bus_message_enter_container(settings, 'e', "sv") > 0) {
        const char *key;
        check(sd_bus_message_read(settings, "s", &key), "key");
        if (strcmp(key, "secrets") == 0) {
          check(sd_bus_message_skip(settings, "v"), "skip");
        } else {
          check(sd_bus_message_open_container(m, 'e', "sv"), "open");
          check(sd_bus_message_append(m, "s", key), "append");
          check(sd_bus_message_copy(m, settings, 0), "copy");
          check(sd_bus_message_close_container(m), "close");
        }
        check(sd_bus_message_exit_container(settings), "exit");
      }
      check(sd_bus_message_exit_container(settings), "exit");
      /* The secrets: {"vpn": {"secrets": <a{ss}>}}. */
      check(sd_bus_message_rewind(secrets, 1), "rewind");
      check(sd_bus_message_enter_container(secrets, 'a', "{sa{sv}}"), "enter");
      check(sd_bus_message_enter_container(secrets, 'e', "sa{sv}"), "enter");
      check(sd_bus_message_skip(secrets, "s"), "skip");
      check(sd_bus_message_enter_container(secrets, 'a', "{sv}"), "enter");
      if (sd_bus_message_enter_container(secrets, 'e', "sv") > 0) {
        check(sd_bus_message_skip(secrets, "s"), "skip");
        check(sd_bus_message_open_container(m, 'e', "sv"), "open");
        check(sd_bus_message_append(m, "s", "secrets"), "append");
        check(sd_bus_message_copy(m, secrets, 0), "copy");
        check(sd_bus_message_close_container(m), "close");
      }
      check(sd_bus_message_close_container(m), "close");
    }
    check(sd_bus_message_close_container(m), "close");
    check(sd_bus_message_exit_container(settings), "exit");
  }
  check(sd_bus_message_close_container(m), "close");
}

static void activate(void) {
  state = 0;
  sd_bus_message *m = NULL;
  check(sd_bus_message_new_method_call(bus, &m, NM, NM_PATH, NM, "ActivateConnection"), "ActivateConnection");
  check(sd_bus_message_append(m, "ooo", profile, "/", "/"), "append");
  sd_bus_message *reply = call(NM_PATH, NM, "ActivateConnection", m);
  const char *path;
  check(sd_bus_message_read(reply, "o", &path), "ActivateConnection reply");
  snprintf(active, sizeof active, "%s", path);
  sd_bus_message_unref(reply);
}

static void deactivate(void) {
  sd_bus_message *m = NULL;
  check(sd_bus_message_new_method_call(bus, &m, NM, NM_PATH, NM, "DeactivateConnection"), "DeactivateConnection");
  check(sd_bus_message_append(m, "o", active), "append");
  sd_bus_message_unref(call(NM_PATH, NM, "DeactivateConnection", m));
}

static int state_changed(sd_bus_message *m, void *unused, sd_bus_error *error) {
  (void)unused, (void)error;
  uint32_t announced = 0;
  if (strcmp(sd_bus_message_get_path(m), active) == 0 && sd_bus_message_read(m, "u", &announced) > 0) {
    state = announced;
  }
  return 0;
}

/* Waits until `active` is announced in state `wanted` (5 s at most). */
static void await_state(uint32_t wanted) {
  const double give_up = now_ms() + 5000;
  while (state != wanted) {
    const int r = sd_bus_process(bus, NULL);
    check(r, "process");
    if (r == 0) check(sd_bus_wait(bus, 100000), "wait");
    if (now_ms() > give_up) {
      fprintf(stderr, "start_calls: the active connection did not reach state %u within 5 s\n", wanted);
      exit(1);
    }
  }
}

/* The tunnel up, as the launcher's rounds wait for it, and settled. */
static void come_up(void) {
  await_state(2);
  const struct timespec pause = {0, 200000000};
  nanosleep(&pause, NULL);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: start_calls PROFILE_PATH ROUNDS\n", stderr);
    return 2;
  }
  profile = argv[1];
  const int rounds = atoi(argv[2]);
  check(sd_bus_open_system(&bus), "the system bus");
  check(sd_bus_match_signal(bus, NULL, NM, NULL, NM ".Connection.Active", "StateChanged", state_changed, NULL),
        "AddMatch");
  sd_bus_message *settings = call(profile, CONNECTION, "GetSettings", NULL);
  sd_bus_message *m = NULL;
  check(sd_bus_message_new_method_call(bus, &m, NM, profile, CONNECTION, "GetSecrets"), "GetSecrets");
  check(sd_bus_message_append(m, "s", "vpn"), "append");
  sd_bus_message *secrets = call(profile, CONNECTION, "GetSecrets", m);
  activate();
  come_up();
  for (int round = 0; round < rounds; ++round) {
    /* The update's message is made before the clock starts, as the launcher
     * has its settings at hand. */
    check(sd_bus_message_new_method_call(bus, &m, NM, profile, CONNECTION, "Update2"), "Update2");
    append_settings(m, settings, secrets);
    check(sd_bus_message_append(m, "ua{sv}", TO_DISK, 0), "append");
    double begin = now_ms();
    sd_bus_message_unref(call(profile, CONNECTION, "Update2", m));
    sd_bus_message_unref(call(profile, CONNECTION, "GetSettings", NULL));
    deactivate();
    activate();
    const double start = now_ms() - begin;
    come_up();
    begin = now_ms();
    deactivate();
    await_state(4);
    printf("start_ms=%.3f stop_ms=%.3f\n", start, now_ms() - begin);
    fflush(stdout);
    activate();
    come_up();
  }
  deactivate();
  return 0;
}
