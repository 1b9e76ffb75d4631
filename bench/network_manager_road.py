#!/usr/bin/python3
"""The NetworkManager road against nmcli doing the same work on the same daemon.

Run inside with-network-manager, with the plugin registered:

    network_manager_road.py LAUNCHER SOCKET HOME BUNDLE_ID ROUNDS STATUS_CALLS

LAUNCHER serves SOCKET already (QUILMARE_VPN_SERVICE=networkmanager, a child
that sleeps). Each round starts from no saved profile, so that both sides
save a new one:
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
measured spans.
Then, with the tunnel up, "status" round trips:
  launcher status:  "status" written and the stream ended -> the answer read
                    to the end of the stream;
  reference status: STATUS_CALLS, the same D-Bus calls made in C over one
                    connection opened once;
  nmcli status:     `nmcli -g GENERAL.STATE connection show <uuid>`, whole
                    process runs (nmcli 1.42 takes VPN.VPN-STATE for the
                    profile's "vpn" setting and refuses it in -g; it reads
                    the same active connection either way);
and the launcher's and the reference's again with 300 unrelated profiles
saved. Prints one line per measure: "road=NAME p50_ms=..."
"""

import os
import socket
import subprocess
import sys
import threading
import time

import dbus

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
LIMIT = 30


class Daemon:
    def __init__(self):
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        self.manager = self.bus.get_object(NM, NM_PATH)
        self.settings = dbus.Interface(self.bus.get_object(NM, NM_PATH + "/Settings"), NM + ".Settings")

    def vpn_profiles(self, service_type):
        found = []
        for path in self.settings.ListConnections():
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
        with self.changed:
            while True:
                for index, (header, _) in enumerate(self.messages):
                    stamp = self.field(header, "time")
                    if stamp is not None and float(stamp) >= begin and found(self.messages, index):
                        return float(stamp)
                if not self.changed.wait(timeout=max(0.0, end - time.monotonic())):
                    raise SystemExit(f"network_manager_road: {what}: not within {LIMIT} s")

    def activation_answered(self, begin):
        def found(messages, index):
            header, _ = messages[index]
            if not header.startswith("method return"):
                return False
            serial = self.field(header, "reply_serial")
            to = self.field(header, "destination")
            return any(call.startswith("method call") and "member=ActivateConnection" in call
                       and self.field(call, "sender") == to and self.field(call, "serial") == serial
                       for call, _ in messages[:index])
        return self.first_after(begin, found, "the answer to the launcher's ActivateConnection")

    def deactivated(self, begin):
        def found(messages, index):
            header, body = messages[index]
            return (header.startswith("signal") and "interface=org.freedesktop.NetworkManager.Connection.Active"
                    in header and "member=StateChanged" in header and body[:1] == ["uint32 4"])
        return self.first_after(begin, found, "the launcher's connection to be deactivated")

    def forget(self):
        """Drops what has passed so far: each span looks only at its own messages."""
        with self.changed:
            self.messages = []

    def close(self):
        self.process.terminate()
        self.process.wait()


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


def reference_status(program, uuid, rounds):
    """The time of each round of the reference, in seconds."""
    lines = subprocess.run([program, uuid, str(rounds)], check=True, capture_output=True, text=True,
                           timeout=LIMIT * 4).stdout.split()
    return [float(line) / 1000 for line in lines]


def status_spans(daemon, path, service_type, program, rounds, spans):
    """Status round trips with the tunnel up, before and after 300 unrelated profiles are saved."""
    daemon.clear(service_type)
    send(path, "start")
    wait(lambda: status_trip(path)[1] == "connected\n", "the tunnel to be connected")
    profile = daemon.vpn_profiles(service_type)[0]
    uuid = str(dbus.Interface(daemon.bus.get_object(NM, profile), NM + ".Settings.Connection")
               .GetSettings()["connection"]["uuid"])
    for label in ("", "-300"):
        if label:
            for index in range(300):
                daemon.settings.AddConnection2(
                    {"connection": {"id": f"bench-other-{index}", "uuid": f"00000000-0000-4000-8000-{index:012d}",
                                    "type": "802-3-ethernet", "autoconnect": False},
                     "802-3-ethernet": {}}, dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
        status_trip(path)
        for _ in range(rounds):
            spent, answer = status_trip(path)
            if answer != "connected\n":
                raise SystemExit(f"network_manager_road: status answered {answer!r}")
            spans["launcher-status" + label].append(spent)
        spans["reference-status" + label] += reference_status(program, uuid, rounds)
        if not label:
            for _ in range(rounds):
                spans["nmcli-status"].append(nmcli("-g", "GENERAL.STATE", "connection", "show", uuid))
    for index in range(300):
        other = daemon.settings.GetConnectionByUuid(f"00000000-0000-4000-8000-{index:012d}")
        dbus.Interface(daemon.bus.get_object(NM, other), NM + ".Settings.Connection").Delete()
    send(path, "stop")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    launcher, path, home, service_type, rounds, status_calls = sys.argv[1:7]
    daemon = Daemon()
    monitor = Monitor()
    time.sleep(0.5)  # the monitor is on the bus
    spans = {"launcher-start": [], "launcher-stop": [], "nmcli-start": [], "nmcli-stop": [],
             "launcher-status": [], "reference-status": [], "nmcli-status": [],
             "launcher-status-300": [], "reference-status-300": []}
    for _ in range(int(rounds)):
        daemon.clear(service_type)
        monitor.forget()
        begin = send(path, "start")
        spans["launcher-start"].append(monitor.activation_answered(begin) - begin)
        time.sleep(0.2)  # the tunnel comes up
        monitor.forget()
        begin = send(path, "stop")
        spans["launcher-stop"].append(monitor.deactivated(begin) - begin)

        daemon.clear(service_type)
        spans["nmcli-start"].append(
            nmcli("connection", "add", "type", "vpn", "con-name", "Quilmare", "autoconnect", "no",
                  "connection.permissions", "user:root", "vpn-type", service_type,
                  "vpn.data", "address=203.0.113.7, port=443, sni=www.example.net, flow=xtls-rprx-vision, "
                  "security=reality, allowInsecure=false, uuid-flags=0, publicKey-flags=0, shortId-flags=0",
                  "vpn.secrets", "uuid=bench-uuid, publicKey=bench-key, shortId=bench")
            + nmcli("--wait", "0", "connection", "up", "id", "Quilmare"))
        time.sleep(0.2)
        spans["nmcli-stop"].append(nmcli("connection", "down", "id", "Quilmare"))
    status_spans(daemon, path, service_type, status_calls, int(rounds) * 4, spans)
    daemon.clear(service_type)
    monitor.close()
    for name, values in spans.items():
        ms = [value * 1000 for value in values]
        print(f"road={name} p50_ms={percentile(ms, 0.5):.2f} p10_ms={percentile(ms, 0.1):.2f} "
              f"p90_ms={percentile(ms, 0.9):.2f} min_ms={min(ms):.2f} max_ms={max(ms):.2f}")


if __name__ == "__main__":
    main()
