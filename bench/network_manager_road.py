#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The NetworkManager road against nmcli doing the same work on the same
daemon, with unrelated profiles saved beside it.

Run inside with-network-manager, with the plugin registered:

    network_manager_road.py LAUNCHER HOME BUNDLE_ID ROUNDS CHILD_PID_FILE FLOOR STATUS_CALLS START_CALLS
                            ROUND_TRIPS COUNT...

For each COUNT (ascending), it first saves unrelated ethernet profiles (not
active) until there are COUNT, then:
  floor:          FLOOR (bench/settings_floor.c) reads every profile's
                  settings over one open connection, one call at a time and
                  with all in flight at once;
  launcher:       LAUNCHER is started afresh (QUILMARE_VPN_SERVICE=networkmanager,
                  its child pausing and writing its pid to CHILD_PID_FILE),
                  LAUNCHERS times, and serves ROUNDS rounds; its first "start"
                  and "stop" are measured apart from the later ones, and each
                  first "start" also less the floor (all in flight) read just
                  before it;
  status:         at 0 and 300 profiles, with the last launcher's tunnel
                  up, "status" round trips ("status" written and the stream
                  ended -> the answer read to the end of the stream) timed
                  by ROUND_TRIPS (bench/round_trips.c) for 0.1 s, in 4 turns
                  with 4 x ROUNDS rounds in all of STATUS_CALLS
                  (bench/status_calls.c, the same D-Bus calls made in C over
                  one connection opened once) and, at 0, whole runs of
                  `nmcli -g GENERAL.STATE connection show <uuid>` (nmcli
                  1.42 takes VPN.VPN-STATE for the profile's "vpn" setting
                  and refuses it in -g; it reads the same active connection
                  either way); the calls one "status" makes are counted;
  restart:        at 0 profiles, a later "start" with its profile saved and
                  the tunnel up and the "stop" after it, ROUNDS of each, in
                  blocks that alternate the launcher and START_CALLS
                  (bench/start_calls.c, the same calls made in C), the calls
                  the launcher made counted; then as many with a watcher,
                  timed from NetworkManager's StateChanged (activated,
                  deactivated) on the bus to the watcher's reading the new
                  answer;
  nmcli:          ROUNDS rounds of nmcli, at counts up to 100 (beyond, its
                  `connection up` of a profile just added fails).
Each round starts from no saved Quilmare profile, so that both sides save a
new one:
  launcher start: "start" written and the stream ended -> the daemon's answer
                  to the launcher's ActivateConnection;
  launcher stop:  "stop" written and the stream ended -> the active
                  connection's StateChanged to deactivated;
  nmcli start:    `nmcli connection add type vpn ...` then
                  `nmcli --wait 0 connection up` (which returns once the
                  activation is answered), whole process runs;
  nmcli stop:     `nmcli connection down` (which returns once deactivated).
The launcher's ends are read off the bus by a monitor (dbus-monitor's own
time stamps), so that nothing polls the daemon while it works. Between
rounds the tunnel is let come up and the profile is deleted, outside the
measured spans. The calls are those the monitor saw the launcher's connection
make to anyone but the bus daemon. Prints one line per measure: "road=NAME
count=N p50_ms=...", one per command whose calls were counted: "calls=NAME
count=N most=M members=...", and the floor's lines with "count=N".
"""

import os
import socket
import subprocess
import sys
import threading
import time
import uuid

import dbus

TO_DISK, BLOCK_AUTOCONNECT = 0x1, 0x20
# nmcli is measured up to this many unrelated profiles: from about 200, its
# `connection up` of a profile it has just added fails ("unknown connection").
NMCLI_LIMIT = 100
LAUNCHERS = 5  # fresh launchers per count, each giving one first command
STATUS_COUNTS = (0, 300)  # the counts at which "status" round trips are measured
STATUS_ROUNDS = 4  # status round trips per round of starts
RESTART_COUNTS = (0,)  # the counts at which a start with the tunnel up, and the stop after it, are measured

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
LIMIT = 30


class Daemon:
    def __init__(self):
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        self.manager = self.bus.get_object(NM, NM_PATH)
        self.settings = dbus.Interface(self.bus.get_object(NM, NM_PATH + "/Settings"), NM + ".Settings")

        self.unrelated = set()

    def add_unrelated(self, count):
        """Saves unrelated ethernet profiles, never active, until there are `count`."""
        while len(self.unrelated) < count:
            settings = {
                "connection": {"id": f"unrelated-{len(self.unrelated)}", "uuid": str(uuid.uuid4()),
                               "type": "802-3-ethernet", "autoconnect": False,
                               "interface-name": "qm-nothing"},
                "ipv4": {"method": "disabled"},
                "ipv6": {"method": "ignore"},
            }
            path, _ = self.settings.AddConnection2(settings, dbus.UInt32(TO_DISK | BLOCK_AUTOCONNECT), {})
            self.unrelated.add(str(path))

    def vpn_profiles(self, service_type):
        found = []
        for path in self.settings.ListConnections():
            if str(path) in self.unrelated:
                continue
            settings = dbus.Interface(self.bus.get_object(NM, path), NM + ".Settings.Connection").GetSettings()
            if settings["connection"]["type"] == "vpn" and settings["vpn"]["service-type"] == service_type:
                found.append(path)
        return found

    def active_profiles(self):
        profiles = set()
        for active in self.manager.Get(NM, "ActiveConnections", dbus_interface=PROPERTIES):
            try:
                profiles.add(str(self.bus.get_object(NM, active).Get(NM + ".Connection.Active", "Connection",
                                                                     dbus_interface=PROPERTIES)))
            except dbus.DBusException:
                pass
        return profiles

    def vpn_active(self, service_type):
        return bool(self.active_profiles() & set(map(str, self.vpn_profiles(service_type))))

    def clear(self, service_type):
        """Waits for nothing of the service type to be active, then deletes its profiles."""
        wait(lambda: not self.vpn_active(service_type), "the VPN connections to go down")
        for path in self.vpn_profiles(service_type):
            dbus.Interface(self.bus.get_object(NM, path), NM + ".Settings.Connection").Delete()


class Monitor:
    """What passes on the bus, as dbus-monitor prints it: each message's
    first line (its kind, time stamp and header) with the lines of its body."""

    def __init__(self):
        self.process = subprocess.Popen(["dbus-monitor", "--address", os.environ["DBUS_SYSTEM_BUS_ADDRESS"],
                                         "--monitor"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, text=True)
        self.messages = []
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                if line[:1].isspace() and self.messages:
                    self.messages[-1][1].append(line.strip())
                else:
                    self.messages.append((line.rstrip("\n"), []))
                self.changed.notify_all()

    @staticmethod
    def field(header, name):
        for word in header.replace(";", " ").split():
            if word.startswith(name + "="):
                return word[len(name) + 1:]
        return None

    def first_after(self, begin, found, what):
        """The time stamp of the first message after `begin` (a time.time())
        for which found(messages, index) holds."""
        end = time.monotonic() + LIMIT
        checked = 0
        with self.changed:
            while True:
                # Each message is looked at once, in order, but the last, whose
                # body may still be coming, which is looked at again.
                for index in range(checked, len(self.messages)):
                    header, _ = self.messages[index]
                    stamp = self.field(header, "time")
                    if stamp is not None and float(stamp) >= begin and found(self.messages, index):
                        return float(stamp)
                checked = max(0, len(self.messages) - 1)
                if not self.changed.wait(timeout=max(0.0, end - time.monotonic())):
                    raise SystemExit(f"network_manager_road: {what}: not within {LIMIT} s")

    def activation_answered(self, begin):
        call = []  # the ActivateConnection call's sender and serial, once seen

        def found(messages, index):
            header, _ = messages[index]
            if header.startswith("method call") and "member=ActivateConnection" in header and not call:
                call.append((self.field(header, "sender"), self.field(header, "serial")))
                return False
            return (bool(call) and header.startswith("method return")
                    and (self.field(header, "destination"), self.field(header, "reply_serial")) == call[0])
        return self.first_after(begin, found, "the answer to the launcher's ActivateConnection")

    def deactivated(self, begin):
        def found(messages, index):
            header, body = messages[index]
            return (header.startswith("signal") and "interface=org.freedesktop.NetworkManager.Connection.Active"
                    in header and "member=StateChanged" in header and body[:1] == ["uint32 4"])
        return self.first_after(begin, found, "the launcher's connection to be deactivated")

    def calls(self, sender, until=None):
        """The members of the method calls that `sender` made to anyone but
        the bus itself, among the messages seen since the last forget(): all,
        or those stamped up to `until` (a time.time()) and those after."""
        with self.changed:
            calls = [(float(self.field(header, "time")), self.field(header, "member"))
                     for header, _ in self.messages
                     if header.startswith("method call") and self.field(header, "sender") == sender
                     and self.field(header, "destination") != "org.freedesktop.DBus"]
        if until is None:
            return [member for _, member in calls]
        return ([member for stamp, member in calls if stamp <= until],
                [member for stamp, member in calls if stamp > until])

    def call_stamp(self, sender, member):
        """The time stamp of the first call of `member` that `sender` made
        since the last forget(), or None."""
        with self.changed:
            for header, _ in self.messages:
                if (header.startswith("method call") and self.field(header, "sender") == sender
                        and self.field(header, "member") == member):
                    return float(self.field(header, "time"))
        return None

    def activation_sender(self):
        """The sender of the first ActivateConnection call seen since the last forget()."""
        with self.changed:
            for header, _ in self.messages:
                if header.startswith("method call") and "member=ActivateConnection" in header:
                    return self.field(header, "sender")
        return None

    def state_changed(self, begin, state):
        """The time stamp of the first StateChanged of an active connection to
        `state` after `begin`."""
        def found(messages, index):
            header, body = messages[index]
            return (header.startswith("signal") and "interface=org.freedesktop.NetworkManager.Connection.Active"
                    in header and "member=StateChanged" in header and body[:1] == [f"uint32 {state}"])
        return self.first_after(begin, found, f"an active connection's StateChanged to {state}")

    def forget(self):
        """Drops what has passed so far: each span looks only at its own messages."""
        with self.changed:
            self.messages = []

    def close(self):
        self.process.terminate()
        self.process.wait()


class Watcher:
    """A "watch" connection to a launcher: every answer it reads, with the
    time (time.time()) it was read."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.connect(path)
        self.socket.sendall(b"watch")
        self.socket.shutdown(socket.SHUT_WR)
        self.answers = []
        self.changed = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        pending = b""
        while chunk := self.socket.recv(4096):
            stamp = time.time()
            pending += chunk
            *whole, pending = pending.split(b"\n\n")
            with self.changed:
                self.answers.extend((stamp, answer.decode() + "\n") for answer in whole)
                self.changed.notify_all()

    def told(self, begin, answer):
        """When `answer` was first read after `begin`."""
        end = time.monotonic() + LIMIT
        with self.changed:
            while True:
                for stamp, told in self.answers:
                    if stamp >= begin and told == answer:
                        return stamp
                if not self.changed.wait(timeout=max(0.0, end - time.monotonic())):
                    raise SystemExit(f"network_manager_road: the watcher was not told {answer!r} within {LIMIT} s")

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()


def wait(predicate, what):
    end = time.monotonic() + LIMIT
    while not predicate():
        if time.monotonic() > end:
            raise SystemExit(f"network_manager_road: {what}: not within {LIMIT} s")


def send(path, word):
    with socket.socket(socket.AF_UNIX) as client:
        client.connect(path)
        client.sendall(word.encode())
        client.shutdown(socket.SHUT_WR)
        start = time.time()
        client.recv(1)
    return start


def nmcli(*args):
    begin = time.monotonic()
    subprocess.run(["nmcli", *args], check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   timeout=LIMIT)
    return time.monotonic() - begin


def status_trip(path):
    begin = time.monotonic()
    with socket.socket(socket.AF_UNIX) as client:
        client.connect(path)
        client.sendall(b"status")
        client.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := client.recv(256):
            answer += chunk
    return time.monotonic() - begin, answer.decode()


def reference_status(program, rounds):
    """The time of each round of the reference, in seconds."""
    lines = subprocess.run([program, str(rounds)], check=True, capture_output=True, text=True,
                           timeout=LIMIT * 4).stdout.split()
    return [float(line) / 1000 for line in lines]


STATUS_TURNS = 4  # turns of the launcher's status round trips and the reference's
STATUS_SPAN = 0.1  # seconds of the launcher's round trips a turn


def status_spans(daemon, monitor, serving, service_type, program, round_trips, rounds, count, measure, counted):
    """Status round trips with the tunnel up, the launcher's, the reference's
    and, at counts nmcli is measured at, nmcli's; the calls one makes."""
    daemon.clear(service_type)
    monitor.forget()
    send(serving.socket, "start")
    wait(lambda: status_trip(serving.socket)[1] == "connected\n", "the tunnel to be connected")
    sender = monitor.activation_sender()
    profile = daemon.vpn_profiles(service_type)[0]
    uuid = str(dbus.Interface(daemon.bus.get_object(NM, profile), NM + ".Settings.Connection")
               .GetSettings()["connection"]["uuid"])
    status_trip(serving.socket)  # the profiles announced since are read
    monitor.forget()
    if status_trip(serving.socket)[1] != "connected\n":
        raise SystemExit("network_manager_road: status did not answer connected")
    time.sleep(0.1)
    counted("status", count, monitor.calls(sender))
    # The launcher's round trips timed by a client in C, as the reference
    # times its calls, in turns with the reference.
    for _ in range(STATUS_TURNS):
        lines = subprocess.run([round_trips, serving.socket, "status", str(STATUS_SPAN), "each"], check=True,
                               capture_output=True, text=True, timeout=LIMIT).stdout.split()[5:]
        for line in lines:
            measure("launcher-status", count, float(line) / 1e6)
        for spent in reference_status(program, rounds // STATUS_TURNS):
            measure("reference-status", count, spent)
    if count <= NMCLI_LIMIT:
        for _ in range(rounds):
            measure("nmcli-status", count, nmcli("-g", "GENERAL.STATE", "connection", "show", uuid))
    send(serving.socket, "stop")


# Rounds of the later start with its profile saved and the tunnel up, and of
# the stop after it, in blocks that alternate the launcher and the C calls.
RESTART_BLOCKS = 3
SETTLE = 0.3  # after a command's end, the time in which the calls it set off are counted


def restart_spans(daemon, monitor, launcher, home, service_type, child_pid_file, start_calls, rounds, count, measure,
                  counted):
    """A later "start" (its profile saved, the tunnel up) and the "stop"
    after it, against the same calls made in C (bench/start_calls.c), with
    the calls the launcher made counted off the bus, up to the command's end
    and in the SETTLE after it. Then the same with a watcher, which is told of
    each change: timed from the StateChanged that NetworkManager sent to the
    watcher's reading the new answer (a watcher makes the launcher read the
    status at each change, so the calls are counted without one)."""
    per_block = max(1, rounds // RESTART_BLOCKS)
    for _ in range(RESTART_BLOCKS):
        daemon.clear(service_type)
        serving = Launcher(launcher, home, child_pid_file)
        monitor.forget()
        send(serving.socket, "start")
        wait(lambda: status_trip(serving.socket)[1] == "connected\n", "the tunnel to be connected")
        sender = monitor.activation_sender()
        for _ in range(per_block):
            for watched in (False, True):
                watcher = Watcher(serving.socket) if watched else None
                time.sleep(0.2)  # the tunnel settles
                monitor.forget()
                begin = send(serving.socket, "start")
                answered = monitor.activation_answered(begin)
                if watcher:
                    told = watcher.told(begin, "connected\n")
                    measure("watch-connected", count, told - monitor.state_changed(begin, 2))
                else:
                    measure("launcher-restart", count, answered - begin)
                    time.sleep(SETTLE)
                    counted("restart", count, monitor.calls(sender, answered))
                wait(lambda: status_trip(serving.socket)[1] == "connected\n", "the tunnel to be connected")
                time.sleep(0.2)
                monitor.forget()
                begin = send(serving.socket, "stop")
                down = monitor.deactivated(begin)
                if watcher:
                    measure("watch-disconnected", count, watcher.told(begin, "disconnected\n") - down)
                    watcher.close()
                else:
                    measure("launcher-restop", count, down - begin)
                    # Where the time went: to the launcher's call, and the daemon's after it.
                    called = monitor.call_stamp(sender, "DeactivateConnection")
                    if called is not None:
                        measure("launcher-restop-call", count, called - begin)
                        measure("launcher-restop-daemon", count, down - called)
                    time.sleep(SETTLE)
                    counted("restop", count, monitor.calls(sender, down))
                send(serving.socket, "start")
                wait(lambda: status_trip(serving.socket)[1] == "connected\n", "the tunnel to be connected")
        monitor.forget()
        begin = send(serving.socket, "stop")
        monitor.deactivated(begin)
        serving.close()
        profile = daemon.vpn_profiles(service_type)[0]
        for line in subprocess.run([start_calls, str(profile), str(per_block)], check=True, capture_output=True,
                                   text=True, timeout=LIMIT * 4).stdout.splitlines():
            fields = dict(word.split("=") for word in line.split())
            measure("reference-restart", count, float(fields["start_ms"]) / 1000)
            measure("reference-restop", count, float(fields["stop_ms"]) / 1000)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Launcher:
    """A launcher serving its socket, its child paused."""
    started = []

    def __init__(self, executable, home, child_pid_file):
        Launcher.started.append(self)
        self.child_pid_file = child_pid_file
        if os.path.exists(child_pid_file):
            os.remove(child_pid_file)
        self.socket = os.path.join(home, "Library/Application Support/Quilmare/vpn-control.sock")
        environment = dict(os.environ, HOME=home, QUILMARE_VPN_SERVICE="networkmanager",
                           BENCH_CHILD_PAUSE=child_pid_file)
        self.process = subprocess.Popen([executable], env=environment, stdin=subprocess.DEVNULL)
        wait(lambda: os.path.exists(child_pid_file) and os.path.getsize(child_pid_file) > 0
             and os.path.exists(self.socket), "the launcher to serve")

    def close(self):
        with open(self.child_pid_file) as pid:
            os.kill(int(pid.read()), 15)
        self.process.wait(timeout=LIMIT)


def main():
    (launcher, home, service_type, rounds, child_pid_file, floor, status_calls, start_calls, round_trips,
     *counts) = sys.argv[1:]
    rounds = int(rounds)
    daemon = Daemon()
    monitor = Monitor()
    time.sleep(0.5)  # the monitor is on the bus
    spans = {}

    def measure(name, count, value):
        spans.setdefault((name, count), []).append(value)

    calls = {}

    def counted(name, count, members):
        calls.setdefault((name, count), []).append(members)

    try:
        measure_counts(daemon, monitor, launcher, home, service_type, rounds, child_pid_file, floor, status_calls,
                       start_calls, round_trips, counts, measure, counted)
    finally:
        # A run that failed leaves no launcher behind.
        for process in Launcher.started:
            if process.process.poll() is None:
                process.close()
    daemon.clear(service_type)
    monitor.close()
    for (name, count), values in spans.items():
        ms = [value * 1000 for value in values]
        print(f"road={name} count={count} p50_ms={percentile(ms, 0.5):.2f} p10_ms={percentile(ms, 0.1):.2f} "
              f"p90_ms={percentile(ms, 0.9):.2f} p99_ms={percentile(ms, 0.99):.2f} min_ms={min(ms):.2f} "
              f"max_ms={max(ms):.2f}")
    for (name, count), rounds_calls in calls.items():
        # Each round's calls: all of them, or those up to the command's end and those after.
        if isinstance(rounds_calls[0], tuple):
            within = [inside for inside, _ in rounds_calls]
            after = [later for _, later in rounds_calls]
        else:
            within, after = rounds_calls, [[] for _ in rounds_calls]
        most, most_after = max(within, key=len), max(after, key=len)
        print(f"calls={name} count={count} rounds={len(rounds_calls)} most={len(most)} "
              f"fewest={min(map(len, within))} members={','.join(most) or '-'} after={len(most_after)} "
              f"after_members={','.join(most_after) or '-'}")


def measure_counts(daemon, monitor, launcher, home, service_type, rounds, child_pid_file, floor, status_calls,
                   start_calls, round_trips, counts, measure, counted):
    for count in sorted(map(int, counts)):
        daemon.add_unrelated(count)
        for line in subprocess.run([floor, str(rounds)], check=True, capture_output=True, text=True,
                                   timeout=LIMIT * 4).stdout.splitlines():
            print(f"{line} count={count}")
        for index in range(max(rounds, LAUNCHERS)):
            floor_now = None
            if index % (max(rounds, LAUNCHERS) // LAUNCHERS) == 0:
                if index:
                    serving.close()
                serving = Launcher(launcher, home, child_pid_file)
                which = "first"
                # The floor read just before, so that a machine whose speed
                # drifts weighs on both alike.
                line = subprocess.run([floor, "1", "pipelined"], check=True, capture_output=True, text=True,
                                      timeout=LIMIT * 4).stdout
                floor_now = float(dict(word.split("=") for word in line.split())["p50_ms"]) / 1000
            else:
                which = "later"
            daemon.clear(service_type)
            monitor.forget()
            begin = send(serving.socket, "start")
            spent = monitor.activation_answered(begin) - begin
            measure(f"launcher-{which}-start", count, spent)
            if floor_now is not None:
                measure("first-start-less-floor", count, spent - floor_now)
            time.sleep(0.2)  # the tunnel comes up
            monitor.forget()
            begin = send(serving.socket, "stop")
            measure(f"launcher-{which}-stop", count, monitor.deactivated(begin) - begin)
        if count in STATUS_COUNTS:
            status_spans(daemon, monitor, serving, service_type, status_calls, round_trips, rounds * STATUS_ROUNDS,
                         count, measure, counted)
        serving.close()
        if count in RESTART_COUNTS:
            restart_spans(daemon, monitor, launcher, home, service_type, child_pid_file, start_calls, rounds, count,
                          measure, counted)
        if count > NMCLI_LIMIT:
            continue
        for _ in range(rounds):
            daemon.clear(service_type)
            measure("nmcli-start", count,
                    nmcli("connection", "add", "type", "vpn", "con-name", "Quilmare", "autoconnect", "no",
                          "connection.permissions", "user:root", "vpn-type", service_type,
                          "vpn.data", "address=203.0.113.7, port=443, sni=www.example.net, flow=xtls-rprx-vision, "
                          "security=reality, allowInsecure=false, uuid-flags=0, publicKey-flags=0, shortId-flags=0",
                          "vpn.secrets", "uuid=bench-uuid, publicKey=bench-key, shortId=bench")
                    + nmcli("--wait", "0", "connection", "up", "id", "Quilmare"))
            time.sleep(0.2)
            measure("nmcli-stop", count, nmcli("connection", "down", "id", "Quilmare"))


if __name__ == "__main__":
    main()
