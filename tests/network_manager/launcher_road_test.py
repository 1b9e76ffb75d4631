#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The launcher's whole NetworkManager road against the real daemon.

Run inside with-network-manager (the daemon, its bus, its log, and the plugin
directory it reads in QUILMARE_NM_VPN_DIR):

    launcher_road_test.py [--desktop-user] CASE BUNDLE_ID LAUNCHER STAND_IN_JVM MODULE

Each case lays out an installation of its own (the built launcher, the
NetworkManager module in modules/ beside it and the stand-in JVM launcher, which sends
the commands it is given in TEST_JVM_SEND over QUILMARE_SOCKET), owned by
root, and a temporary home holding the tunnel settings, runs the launcher
once per batch of commands, and looks at what the daemon and the plugin did.

The launcher runs as root, or with --desktop-user as the first user that
with-network-manager made for the run (QUILMARE_NM_USERS, given as a desktop
user is by polkit), in a home of that user's, beside the neighbours'
private profiles: the second user's ethernet profile and "Quilmare" VPN
profile of this provider, saved by that user, and root's "Quilmare" VPN
profile. They must be as they were at the end of every case.
"""

import json
import os
import pathlib
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

import dbus

from plugin_test import (ACTIVATED, DEACTIVATED, NM, SETTINGS_PATH, Daemon, Failure, check, log_text,
                         plugin_lines, plugin_pids, running, tun_devices, wait_for)

CONNECTION = NM + ".Settings.Connection"
ACTIVE = NM + ".Connection.Active"
PROPERTIES = "org.freedesktop.DBus.Properties"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
LAUNCHER_LIMIT = 60  # seconds one launcher run may take before the test fails

SETTINGS = {
    "address": "203.0.113.7",
    "port": 8443,
    "uuid": "c0ffee00-secret-4000-8000-00000000abcd",
    "publicKey": "secret-public-key-Zq81",
    "shortId": "",
    "sni": "www.example.com",
    "flow": "xtls-rprx-vision",
    "security": "reality",
    "allowInsecure": False,
}
CREDENTIALS = ("uuid", "publicKey", "shortId")


def expected_data(settings, flags=None):
    """vpn.data as the launcher maps the settings: each under its own name,
    the credentials' flags (`flags` by credential, "0" for the others) in
    place of the credentials."""
    data = {}
    for key, value in settings.items():
        if key in CREDENTIALS:
            data[key + "-flags"] = (flags or {}).get(key, "0")
        else:
            data[key] = "true" if value is True else "false" if value is False else str(value)
    return data


def as_user(user, command, home=None):
    """`command` run as `user` (a pwd entry; None is root), with the
    environment it is given but USER, LOGNAME and HOME (`home`, or the
    user's own) the user's."""
    if user is None:
        return command
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups", "--",
            "env", f"HOME={home or user.pw_dir}", f"USER={user.pw_name}", f"LOGNAME={user.pw_name}", *command]


class Launcher:
    """An installation and a home of a case's own, the launcher run as `user`
    (a pwd entry; None is root). The installation is root's and the home the
    user's, as on a machine where the application is installed for everyone."""

    def __init__(self, work, launcher, jvm, module, user=None):
        self.work = pathlib.Path(work)
        self.user = user
        self.neighbours = None  # a desktop user's: see Neighbours
        self.name = user.pw_name if user else "root"
        self.work.chmod(0o711)  # the user reaches its home and the installation through it
        self.install = self.work / "install"
        self.home = self.work / "home"
        (self.install / "modules").mkdir(parents=True)
        for directory in (self.install, self.install / "modules"):
            directory.chmod(0o755)
        for source, name in ((launcher, "QuilmareLauncher"), (jvm, "Quilmare-jvm"),
                             (module, "modules/" + os.path.basename(module))):
            shutil.copy2(source, self.install / name)
        self.data = self.home / "Library/Application Support/Quilmare"
        self.data.mkdir(parents=True)
        self.give(self.home)

    def give(self, path):
        """Makes `path`, and what lies under it when it is a directory, the user's."""
        if self.user is None:
            return
        for place in [path, *(path.rglob("*") if path.is_dir() else [])]:
            os.chown(place, self.user.pw_uid, self.user.pw_gid)

    @property
    def own_permissions(self):
        """connection.permissions of the profiles the launcher makes."""
        return [f"user:{self.name}:"]

    def write_settings(self, settings):
        path = self.data / "vpn-tunnel-config.json"
        path.write_text(json.dumps(settings), encoding="utf-8")
        self.give(path)

    def command(self, automatic_directory=None):
        command = as_user(self.user, [str(self.install / "QuilmareLauncher")], self.home)
        if automatic_directory is not None:
            # NetworkManager's plugin directories as the daemon sees them, in a
            # mount namespace of the launcher's own.
            empty = self.work / "empty"
            empty.mkdir(exist_ok=True)
            command = ["unshare", "--mount", "sh", "-ec",
                       'mount --bind "$0" /usr/lib/NetworkManager/VPN\n'
                       'if [ -d /etc/NetworkManager/VPN ]; then mount --bind "$1" /etc/NetworkManager/VPN; fi\n'
                       'shift\n'
                       'exec "$@"', automatic_directory, str(empty), *command]
        return command

    def environment(self, **settings):
        return dict(os.environ, HOME=str(self.home), **settings)

    def run(self, commands, service, automatic_directory=None):
        """Runs the launcher until its child has sent `commands`; returns its status and standard error."""
        result = subprocess.run(self.command(automatic_directory),
                                env=self.environment(TEST_JVM_SEND=",".join(commands), QUILMARE_VPN_SERVICE=service),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LAUNCHER_LIMIT)
        return result.returncode, result.stderr

    def run_cleanly(self, commands, service="networkmanager", automatic_directory=None):
        status, errors = self.run(commands, service, automatic_directory)
        check(status == 0 and errors == "", f"{commands}: status {status}, standard error {errors!r}")

    def start_held(self):
        """The launcher with NetworkManager chosen and its child holding on
        until its standard input ends, once it serves."""
        ready = self.home / "ready"
        if ready.exists():
            ready.unlink()
        process = subprocess.Popen(self.command(), env=self.environment(
            TEST_JVM_HOLD="1", TEST_JVM_READY=str(ready), QUILMARE_VPN_SERVICE="networkmanager"),
            stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wait_for(ready.exists, "the launcher's child to run")
        return process


class Watch:
    """A "watch" connection: the word sent and the writing side ended; its
    answers read as they come."""

    def __init__(self, path):
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.connect(path)
        self.connection.sendall(b"watch")
        self.connection.shutdown(socket.SHUT_WR)
        self.buffer = b""

    def next(self, limit=LAUNCHER_LIMIT):
        """The next answer (its lines without the empty line); None at the end
        of the stream or after `limit` seconds without one."""
        end = time.monotonic() + limit
        while b"\n\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.connection.settimeout(left)
            try:
                chunk = self.connection.recv(4096)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buffer += chunk
        answer, self.buffer = self.buffer.split(b"\n\n", 1)
        return answer.decode() + "\n"

    def until(self, wanted, what):
        """The answers told until one is `wanted` (a function of the answer), that one last."""
        told = []
        while True:
            answer = self.next()
            check(answer is not None, f"{what}: the watch told {told} and then nothing")
            told.append(answer)
            if wanted(answer):
                return told

    def close(self):
        self.connection.close()


class HeldLauncher:
    """A launcher whose child holds on until the end of the case, steered
    over its control socket by the case itself."""

    def __init__(self, launcher):
        self.process = launcher.start_held()
        self.socket = str(launcher.data / "vpn-control.sock")

    def send(self, word):
        """What the launcher answers to `word` on a connection of its own."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(LAUNCHER_LIMIT)
            connection.connect(self.socket)
            connection.sendall(word.encode())
            connection.shutdown(socket.SHUT_WR)
            answer = b""
            while chunk := connection.recv(4096):
                answer += chunk
        return answer.decode()

    def command(self, word):
        """Sends "start" or "stop", which the launcher takes without an answer."""
        check(self.send(word) == "", f"{word}: the launcher wrote back")

    def watch(self):
        """A "watch" connection to the launcher."""
        return Watch(self.socket)

    def finish(self):
        """Lets the child end; the launcher's standard error."""
        self.process.stdin.close()
        errors = self.process.stderr.read()
        status = self.process.wait(timeout=LAUNCHER_LIMIT)
        check(status == 0, f"status {status}, standard error {errors!r}")
        return errors

    def finish_cleanly(self):
        """Lets the child end; the launcher must have said nothing."""
        errors = self.finish()
        check(errors == "", f"standard error {errors!r}")


def status_road(daemon, launcher, service_type, directory):
    """"status" follows the profile's active connection: invalid before the
    first start, connecting or connected at once after it, connected in the
    end, disconnected after a stop."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    check(held.send("status") == "invalid\n", "before the first start")
    known = plugin_pids()
    check(held.send("start") == "", "an answer to start")
    first = held.send("status")
    check(first in ("connecting\n", "connected\n"), f"right after the start: {first!r}")
    wait_for(lambda: held.send("status") == "connected\n", "the status to say connected")
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    pid = wait_up(daemon, path, known)
    check(held.send(" STOP\n") == "", "an answer to stop")
    stopping = held.send("status")
    check(stopping in ("disconnecting\n", "disconnected\n"), f"right after the stop: {stopping!r}")
    wait_for(lambda: held.send("status") == "disconnected\n", "the status to say disconnected")
    wait_down(daemon, path, [pid])
    errors = held.finish()
    check(errors == "", f"standard error {errors!r}")


def status_refused(daemon, launcher, service_type, directory):
    """A start that NetworkManager refuses is told with its line until a start
    succeeds: here once the plugin is registered."""
    name_file = sys.argv[-1]
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    check(held.send("start") == "", "an answer to start")
    refused = held.send("status")
    lines = refused.splitlines(keepends=True)
    check(len(lines) == 2 and lines[0] == "disconnected\n"
          and lines[1].startswith("startVPNTunnel error: ActivateConnection: ")
          and lines[1].endswith(f"The VPN service '{service_type}' was not installed.\n"), f"status {refused!r}")
    check(held.send("status") == refused, "told once only")
    shutil.copy2(name_file, pathlib.Path(directory) / os.path.basename(name_file))

    def started():
        held.send("start")
        return held.send("status") in ("connecting\n", "connected\n")
    wait_for(started, "a start to succeed once the plugin is registered")
    # Stopped once up: a stop taken while the tunnel is still being started
    # may be lost today (start-start-stop-under-load shows it).
    wait_for(lambda: held.send("status") == "connected\n", "the status to say connected")
    held.send("stop")
    wait_for(lambda: held.send("status") == "disconnected\n", "the status to say disconnected")
    errors = held.finish()
    check(errors.startswith("Quilmare Launcher: startVPNTunnel error: "), f"standard error {errors!r}")


def quilmare_profiles(daemon, launcher, service_type):
    """(path, settings) of each saved VPN profile of the service type that is
    the launcher's user's alone, in the daemon's order."""
    found = []
    for path in daemon.settings.ListConnections():
        settings = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION).GetSettings()
        if (settings["connection"]["type"] == "vpn" and settings["vpn"]["service-type"] == service_type
                and list(settings["connection"].get("permissions", [])) == launcher.own_permissions):
            found.append((path, settings))
    return found


def only_profile(daemon, launcher, service_type):
    profiles = quilmare_profiles(daemon, launcher, service_type)
    check(len(profiles) == 1, f"expected one saved profile, found {len(profiles)}")
    return profiles[0]


def check_profile(daemon, launcher, service_type, settings):
    """The one profile holds the mapping of `settings`; returns its path and uuid."""
    path, saved = only_profile(daemon, launcher, service_type)
    connection, vpn = saved["connection"], saved["vpn"]
    check(connection["id"] == "Quilmare", f"connection.id {connection['id']!r}")
    check(UUID.match(str(connection["uuid"])), f"connection.uuid {connection['uuid']!r}")
    check(connection["autoconnect"] is not None and not connection["autoconnect"], "autoconnect is on")
    check(list(connection["permissions"]) == launcher.own_permissions, f"permissions {list(connection['permissions'])}")
    data = {str(key): str(value) for key, value in vpn["data"].items()}
    check(data == expected_data(settings), f"vpn.data {data}, expected {expected_data(settings)}")
    check("secrets" not in vpn, "GetSettings gave the secrets")
    secrets = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION).GetSecrets("vpn")["vpn"]["secrets"]
    secrets = {str(key): str(value) for key, value in secrets.items()}
    check(secrets == {key: settings[key] for key in CREDENTIALS}, f"vpn.secrets {sorted(secrets)} differ")
    return path, str(connection["uuid"])


def active_connections_of(daemon, path):
    """The active connections whose profile is `path`."""
    found = []
    for active in daemon.bus.get_object(NM, "/org/freedesktop/NetworkManager").Get(
            NM, "ActiveConnections", dbus_interface=PROPERTIES):
        try:
            if daemon.bus.get_object(NM, active).Get(NM + ".Connection.Active", "Connection",
                                                     dbus_interface=PROPERTIES) == path:
                found.append(active)
        except dbus.DBusException:
            pass  # gone meanwhile
    return found


def wait_up(daemon, path, known_plugins):
    """Waits for the profile's connection to be activated by a new plugin; returns that plugin's pid."""
    def activated():
        return [a for a in active_connections_of(daemon, path) if daemon.active_state(a) == ACTIVATED]
    wait_for(activated, "the profile's connection to be activated")
    pids = plugin_pids() - known_plugins
    check(len(pids) == 1, f"expected one new plugin process, found {sorted(pids)}")
    pid = pids.pop()
    wait_for(lambda: any(line.startswith("Tunnel ") and " up," in line for line in plugin_lines(pid)),
             "the plugin to bring its tunnel up")
    return pid


def check_received(pid, settings):
    """The plugin got the nine entries, the credentials masked in its log."""
    received = {line for line in plugin_lines(pid) if line.startswith("  vpn.")}
    for key, value in settings.items():
        if key in CREDENTIALS:
            line = f'  vpn.secrets "{key}" = ******** (masked)'
        else:
            line = f'  vpn.data "{key}" = "{expected_data(settings)[key]}"'
        check(line in received, f"the plugin did not receive {line!r}: {sorted(received)}")
    text = log_text()
    for key in CREDENTIALS:
        check(not settings.get(key) or settings[key] not in text, f"the credential {key} is in the log in the clear")


def wait_down(daemon, path, pids):
    wait_for(lambda: not active_connections_of(daemon, path), "the profile's connection to be deactivated")
    for pid in pids:
        wait_for(lambda: not running(pid), f"the plugin {pid} to exit")
    check(tun_devices() == {}, f"tunnel devices left: {list(tun_devices())}")


def start_and_stop(daemon, launcher, service_type, service, automatic_directory):
    """"start" saves the mapped profile and activates it; the plugin gets the
    settings; "stop" deactivates it and the plugin exits."""
    launcher.write_settings(SETTINGS)
    known = plugin_pids()
    launcher.run_cleanly(["start"], service, automatic_directory)
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    pid = wait_up(daemon, path, known)
    check_received(pid, SETTINGS)
    launcher.run_cleanly(["stop"], service, automatic_directory)
    wait_down(daemon, path, [pid])
    only_profile(daemon, launcher, service_type)  # stop leaves the profile saved


def chosen(daemon, launcher, service_type, directory):
    start_and_stop(daemon, launcher, service_type, "networkmanager", None)


def automatic(daemon, launcher, service_type, directory):
    start_and_stop(daemon, launcher, service_type, "", directory)


def two_starts(daemon, launcher, service_type, directory):
    """A second start updates the same profile with the settings of the day
    and activates it again; one stop then leaves nothing active."""
    launcher.write_settings(SETTINGS)
    known = plugin_pids()
    launcher.run_cleanly(["start"])
    path, first_uuid = check_profile(daemon, launcher, service_type, SETTINGS)
    first = wait_up(daemon, path, known)

    changed = dict(SETTINGS, address="vpn.example.net", port=65535, allowInsecure=True,
                   uuid="d00dfeed-secret-2", sni="")
    launcher.write_settings(changed)
    launcher.run_cleanly(["start"])
    wait_for(lambda: not running(first), "the first plugin to exit on reactivation")
    second_path, second_uuid = check_profile(daemon, launcher, service_type, changed)
    check((second_path, second_uuid) == (path, first_uuid), "the second start did not update the same profile")
    second = wait_up(daemon, path, known | {first})
    check_received(second, changed)

    launcher.run_cleanly(["stop"])
    wait_down(daemon, path, [first, second])
    only_profile(daemon, launcher, service_type)


def many_profiles(daemon, launcher, service_type, directory):
    """With more profiles saved than the bus lets one connection await
    answers for at once (128), the listing still reads every one: start and
    stop work, with one profile of the launcher's own."""
    for index in range(300):
        daemon.settings.AddConnection2({
            "connection": {"id": f"unrelated-{index}", "uuid": str(uuid.uuid4()), "type": "802-3-ethernet",
                           "autoconnect": False, "interface-name": "qm-nothing"},
            "ipv4": {"method": "disabled"}, "ipv6": {"method": "ignore"}}, dbus.UInt32(0x1 | 0x20), {})
    start_and_stop(daemon, launcher, service_type, "networkmanager", None)


def not_installed(daemon, launcher, service_type, directory):
    """Without the plugin, the start saves the profile and reports
    NetworkManager's refusal in one line; the launcher serves on."""
    launcher.write_settings(SETTINGS)
    status, errors = launcher.run(["start", "stop"], "networkmanager")
    check(status == 0, f"status {status}")
    lines = errors.splitlines(keepends=True)
    check(len(lines) == 1 and lines[0].startswith("Quilmare Launcher: startVPNTunnel error: ")
          and lines[0].endswith(f"The VPN service '{service_type}' was not installed.\n"),
          f"standard error {errors!r}")
    for key in CREDENTIALS:
        check(not SETTINGS[key] or SETTINGS[key] not in errors, f"the credential {key} is on standard error")
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    check(active_connections_of(daemon, path) == [], "a connection is active")


def stored(daemon, path):
    """The profile's settings and, of a VPN, its secrets, but the time NetworkManager last had it active."""
    connection = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION)
    settings = connection.GetSettings()
    settings["connection"].pop("timestamp", None)
    return settings, connection.GetSecrets("vpn") if "vpn" in settings else None


def others_untouched(daemon, launcher, service_type, directory):
    """Profiles of this provider that are not the user's alone (another
    user's, everyone's, one shared with another user), active or not, are
    never the launcher's: a start makes and activates a profile of its own,
    a stop ends that one, and theirs stay as they were."""
    seeded = {name: daemon.add_vpn(service_type, permissions=permissions) for name, permissions in (
        ("another user's", ["user:nobody:"]), ("everyone's", None), ("shared", [*launcher.own_permissions, "user:nobody:"]))}
    for name in ("another user's", "everyone's"):
        daemon.wait_active(daemon.activate(seeded[name]))
    before = {name: (stored(daemon, path), active_connections_of(daemon, path)) for name, path in seeded.items()}

    def check_seeded_unchanged(when):
        for name, path in seeded.items():
            check((stored(daemon, path), active_connections_of(daemon, path)) == before[name],
                  f"{when}: {name} profile changed")

    launcher.write_settings(SETTINGS)
    known = plugin_pids()
    launcher.run_cleanly(["start"])
    own = [path for path, _ in quilmare_profiles(daemon, launcher, service_type) if path not in seeded.values()]
    check(len(own) == 1, f"expected one profile of the launcher's own, found {own}")
    pid = wait_up(daemon, own[0], known)
    check_seeded_unchanged("after the start")
    launcher.run_cleanly(["stop"])
    wait_for(lambda: not active_connections_of(daemon, own[0]), "the own profile's connection to be deactivated")
    wait_for(lambda: not running(pid), "its plugin to exit")
    check_seeded_unchanged("after the stop")


def user_edits_kept(daemon, launcher, service_type, directory):
    """What the user set on the profile beside the tunnel's settings stays
    through a later start, which brings vpn.data and vpn.secrets up to date."""
    launcher.write_settings(SETTINGS)
    known = plugin_pids()
    launcher.run_cleanly(["start"])
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    first = wait_up(daemon, path, known)

    # As another client edits it: the settings as they are, some changed, sent back whole.
    connection = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION)
    settings = connection.GetSettings()
    settings["connection"]["autoconnect"] = dbus.Boolean(True)
    settings["connection"]["zone"] = "trusted"
    settings["ipv4"]["never-default"] = dbus.Boolean(True)
    connection.Update2(settings, dbus.UInt32(0x1), dbus.Dictionary({}, signature="sv"))
    # As the user edits it with nmcli: an entry of the user's own, a
    # credential's flags (not required: NetworkManager stores it no more), a search domain.
    nmcli(launcher, "connection", "modify", str(settings["connection"]["uuid"]), "+vpn.data", "mtu=1400",
          "+vpn.data", "shortId-flags=4", "ipv4.dns-search", "corp.example")

    changed = dict(SETTINGS, address="vpn.example.net", port=9443, uuid="d00dfeed-secret-2", shortId="ab12", flow="")
    launcher.write_settings(changed)
    launcher.run_cleanly(["start"])
    second_path, saved = only_profile(daemon, launcher, service_type)
    check(second_path == path, "the second start made another profile")
    data = {str(key): str(value) for key, value in saved["vpn"]["data"].items()}
    wanted = dict(expected_data(changed, {"shortId": "4"}), mtu="1400")
    check(data == wanted, f"vpn.data {data}, expected {wanted}")
    secrets = {str(key): str(value) for key, value in connection.GetSecrets("vpn")["vpn"]["secrets"].items()}
    check(secrets == {key: changed[key] for key in ("uuid", "publicKey")}, f"vpn.secrets {sorted(secrets)} differ")
    kept = {"connection.autoconnect": bool(saved["connection"].get("autoconnect", True)),
            "connection.zone": str(saved["connection"].get("zone")),
            "connection.permissions": list(saved["connection"]["permissions"]),
            "ipv4.never-default": bool(saved["ipv4"].get("never-default")),
            "ipv4.dns-search": list(saved["ipv4"].get("dns-search", []))}
    check(kept == {"connection.autoconnect": True, "connection.zone": "trusted",
                   "connection.permissions": launcher.own_permissions, "ipv4.never-default": True,
                   "ipv4.dns-search": ["corp.example"]}, f"the user's settings were not kept: {kept}")
    second = wait_up(daemon, path, known | {first})
    # A credential that is not required is not stored: a plugin that wants it asks the agents.
    check_received(second, {key: value for key, value in changed.items() if key != "shortId"})
    launcher.run_cleanly(["stop"])
    wait_down(daemon, path, [first, second])


def old_form_reused(daemon, launcher, service_type, directory):
    """A profile saved by an earlier version, with its bookkeeping entries
    (each entry's kind, the server address again), is the launcher's own: a
    start reuses it, by its uuid, and leaves the nine settings alone in it."""
    data = {"quilmare.server-address": SETTINGS["address"]}
    for key, value in SETTINGS.items():
        data["quilmare.kind." + key] = ("boolean" if isinstance(value, bool) else
                                        "integer" if isinstance(value, int) else "text")
    data.update(expected_data(SETTINGS))
    seeded = str(uuid.uuid4())
    old, _ = daemon.settings.AddConnection2({
        "connection": {"id": "Quilmare", "uuid": seeded, "type": "vpn", "autoconnect": False,
                       "permissions": dbus.Array(launcher.own_permissions, signature="s")},
        "vpn": {"service-type": service_type, "data": dbus.Dictionary(data, signature="ss"),
                "secrets": dbus.Dictionary({key: "old-" + key for key in CREDENTIALS}, signature="ss")}},
        dbus.UInt32(0x1 | 0x20), {})
    launcher.write_settings(SETTINGS)
    known = plugin_pids()
    launcher.run_cleanly(["start"])
    path, reused = check_profile(daemon, launcher, service_type, SETTINGS)
    check((path, reused) == (old, seeded), f"the start made {path} ({reused}) beside the old profile {old}")
    pid = wait_up(daemon, path, known)
    check_received(pid, SETTINGS)
    launcher.run_cleanly(["stop"])
    wait_down(daemon, path, [pid])


def agent_owned(daemon, launcher, service_type, directory):
    """Credentials the user made agent-owned stay out of NetworkManager's
    files: while the launcher runs, it answers for them as a secret agent,
    with the settings file's values, and its start works; once it is gone,
    it answers no more."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    known = plugin_pids()
    held.command("start")
    path = wait_for(lambda: [p for p, _ in quilmare_profiles(daemon, launcher, service_type)],
                    "the profile to be saved")[0]
    first = wait_up(daemon, path, known)
    profile_uuid = str(stored(daemon, path)[0]["connection"]["uuid"])
    nmcli(launcher, "connection", "modify", profile_uuid, "+vpn.data", "uuid-flags=1", "+vpn.data", "publicKey-flags=1")

    held.command("start")
    wait_for(lambda: not running(first), "the first plugin to exit on reactivation")
    second = wait_up(daemon, path, known | {first})
    _, saved = only_profile(daemon, launcher, service_type)
    data = {str(key): str(value) for key, value in saved["vpn"]["data"].items()}
    wanted = expected_data(SETTINGS, {"uuid": "1", "publicKey": "1"})
    check(data == wanted, f"vpn.data {data}, expected {wanted}")
    check_keyfile_holds_no_credentials(profile_uuid)
    # Asked by the user, NetworkManager asks the agents: the launcher answers.
    answered = secrets_as(launcher, profile_uuid)
    check(answered == {key: SETTINGS[key] for key in CREDENTIALS},
          f"with the launcher running, the secrets told are {sorted(answered)}")
    check_keyfile_holds_no_credentials(profile_uuid)
    check_agent_refuses_others(daemon, held.process.pid, profile_uuid)
    held.command("stop")
    wait_down(daemon, path, [first, second])

    # NetworkManager forgets its agents when it ends: the launcher's registers again with the next.
    subprocess.run([os.environ["QUILMARE_NM_RESTART"]], check=True, stdout=subprocess.DEVNULL, timeout=90)
    wait_for(lambda: secrets_as(launcher, profile_uuid) == {key: SETTINGS[key] for key in CREDENTIALS},
             "the launcher's agent to answer the restarted daemon")
    errors = held.finish()
    check(errors == "", f"standard error {errors!r}")
    check_keyfile_holds_no_credentials(profile_uuid)
    left = secrets_as(launcher, profile_uuid)
    check(left == {"shortId": SETTINGS["shortId"]}, f"with the launcher gone, the secrets told are {sorted(left)}")
    # With the launcher gone, the user's own agent is asked, as for any other VPN.
    ready = launcher.home / "agent-ready"
    agent = subprocess.Popen(as_user(launcher.user, ["/usr/bin/python3", "-c", USERS_AGENT,
                                                     os.environ["DBUS_SYSTEM_BUS_ADDRESS"], str(ready)]),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        wait_for(ready.exists, "the user's own agent to register")
        told = secrets_as(launcher, profile_uuid)
        check(told == {"uuid": "the-users-own-agent", "shortId": SETTINGS["shortId"]},
              f"with the user's own agent, the secrets told are {sorted(told)}")
    finally:
        agent.terminate()
        agent.wait(timeout=LAUNCHER_LIMIT)


# Runs as the launcher's user: a secret agent of the user's own, which
# answers every request with a uuid of its own, and touches the file it is
# given once it is registered.
USERS_AGENT = """
import sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
address, ready = sys.argv[1:3]
bus = dbus.bus.BusConnection(address, mainloop=DBusGMainLoop())
AGENT = "org.freedesktop.NetworkManager.SecretAgent"
class Agent(dbus.service.Object):
    @dbus.service.method(AGENT, in_signature="a{sa{sv}}osasu", out_signature="a{sa{sv}}")
    def GetSecrets(self, connection, path, setting, hints, flags):
        return {setting: {"secrets": dbus.Dictionary({"uuid": "the-users-own-agent"}, signature="ss")}}
    @dbus.service.method(AGENT, in_signature="os")
    def CancelGetSecrets(self, path, setting):
        pass
    @dbus.service.method(AGENT, in_signature="a{sa{sv}}o")
    def SaveSecrets(self, connection, path):
        pass
    @dbus.service.method(AGENT, in_signature="a{sa{sv}}o")
    def DeleteSecrets(self, connection, path):
        pass
agent = Agent(bus, "/org/freedesktop/NetworkManager/SecretAgent")
manager = bus.get_object("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/AgentManager")
manager.RegisterWithCapabilities("com.example.users-own-agent", dbus.UInt32(0),
                                 dbus_interface="org.freedesktop.NetworkManager.AgentManager")
open(ready, "w").close()
GLib.MainLoop().run()
"""


def check_agent_refuses_others(daemon, pid, profile_uuid):
    """The launcher's agent answers NetworkManager alone: asked by another
    peer, even for its own profile, it refuses."""
    bus = dbus.Interface(daemon.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"), "org.freedesktop.DBus")
    names = [name for name in bus.ListNames() if name.startswith(":") and bus.GetConnectionUnixProcessID(name) == pid]
    connection = dbus.Dictionary({"connection": {"uuid": profile_uuid},
                                  "vpn": {"data": dbus.Dictionary({"uuid-flags": "1"}, signature="ss")}},
                                 signature="sa{sv}")
    refused = []
    for name in names:
        try:
            daemon.bus.get_object(name, "/org/freedesktop/NetworkManager/SecretAgent", introspect=False).GetSecrets(
                connection, dbus.ObjectPath("/"), "vpn", dbus.Array([], signature="s"), dbus.UInt32(0),
                dbus_interface="org.freedesktop.NetworkManager.SecretAgent")
            raise Failure(f"the agent {name} answered another peer")
        except dbus.DBusException as error:
            if error.get_dbus_name() == "org.freedesktop.NetworkManager.SecretAgent.PermissionDenied":
                refused.append(name)
    check(len(refused) == 1, f"the launcher's connections {names}: agents that refused {refused}")


def check_keyfile_holds_no_credentials(profile_uuid):
    """The daemon's keyfile of the profile holds neither the agent-owned
    credentials nor their values."""
    files = [f for f in pathlib.Path(os.environ["QUILMARE_NM_PROFILES_DIR"]).iterdir()
             if f"uuid={profile_uuid}" in f.read_text()]
    check(len(files) == 1, f"the profile's keyfiles: {files}")
    text = files[0].read_text()
    secrets = text.split("[vpn-secrets]", 1)[1].split("\n[", 1)[0] if "[vpn-secrets]" in text else ""
    for key in ("uuid", "publicKey"):
        check(SETTINGS[key] not in text, f"the keyfile holds the credential {key}")
        check(not re.search(rf"^{key}=", secrets, re.MULTILINE), f"the keyfile holds the secret {key}")


def nmcli(launcher, *arguments):
    """Runs nmcli as the launcher's user, which must succeed."""
    result = subprocess.run(as_user(launcher.user, ["nmcli", *arguments]), capture_output=True, text=True,
                            timeout=LAUNCHER_LIMIT, stdin=subprocess.DEVNULL)
    check(result.returncode == 0, f"nmcli {' '.join(arguments)}: status {result.returncode}, {result.stderr.strip()}")


# Runs as the launcher's user: the vpn secrets of the profile by uuid, as
# NetworkManager tells its own user, in JSON.
SECRETS_OF = """
import json, sys
import dbus
address, profile_uuid = sys.argv[1:3]
bus = dbus.bus.BusConnection(address)
settings = bus.get_object("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings")
path = settings.GetConnectionByUuid(profile_uuid, dbus_interface="org.freedesktop.NetworkManager.Settings")
secrets = bus.get_object("org.freedesktop.NetworkManager", path).GetSecrets(
    "vpn", dbus_interface="org.freedesktop.NetworkManager.Settings.Connection")
print(json.dumps({str(k): str(v) for k, v in secrets.get("vpn", {}).get("secrets", {}).items()}))
"""


def secrets_as(launcher, profile_uuid):
    code = [SECRETS_OF, os.environ["DBUS_SYSTEM_BUS_ADDRESS"], profile_uuid]
    if launcher.user is None:
        result = subprocess.run(["/usr/bin/python3", "-c", *code], capture_output=True, text=True,
                                timeout=LAUNCHER_LIMIT, stdin=subprocess.DEVNULL)
        check(result.returncode == 0, f"GetSecrets: status {result.returncode}, {result.stderr.strip()}")
        return json.loads(result.stdout)
    return json.loads(python_as(launcher.user, *code))


def network_manager_restarted(daemon, launcher, service_type, directory):
    """One launcher across a restart of the daemon: the start after it finds
    the saved profile and activates it, the stop deactivates it, and there is
    still one profile."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    known = plugin_pids()
    held.command("start")
    path = wait_for(lambda: [p for p, _ in quilmare_profiles(daemon, launcher, service_type)], "the profile to be saved")[0]
    first = wait_up(daemon, path, known)

    subprocess.run([os.environ["QUILMARE_NM_RESTART"]], check=True, stdout=subprocess.DEVNULL, timeout=90)
    wait_for(lambda: not running(first), "the plugin to exit with the daemon")
    daemon = Daemon()  # the proxies of before name the daemon that has gone
    path, uuid = check_profile(daemon, launcher, service_type, SETTINGS)
    held.command("start")
    second = wait_up(daemon, path, known | {first})
    check_received(second, SETTINGS)
    held.command("stop")
    wait_down(daemon, path, [second])
    check(check_profile(daemon, launcher, service_type, SETTINGS)[1] == uuid, "the profile changed")
    held.finish_cleanly()


def others_edit_between_commands(daemon, launcher, service_type, directory):
    """One launcher while another client renames the profile and then
    deletes the next one: each start sees the profiles as they are now, so
    the renamed profile is no longer the app's and a deleted one is not
    updated; each start makes the one profile it needs and activates it."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    known = plugin_pids()
    held.command("start")
    first = wait_for(lambda: [p for p, _ in quilmare_profiles(daemon, launcher, service_type)], "the profile to be saved")[0]
    pids = [wait_up(daemon, first, known)]

    connection = dbus.Interface(daemon.bus.get_object(NM, first), CONNECTION)
    settings = connection.GetSettings()
    settings["connection"]["id"] = "Renamed"
    connection.Update2(settings, dbus.UInt32(0x1), dbus.Dictionary({}, signature="sv"))
    held.command("start")
    second = wait_for(lambda: [p for p, s in quilmare_profiles(daemon, launcher, service_type)
                               if s["connection"]["id"] == "Quilmare"], "a new profile to be saved")
    check(len(second) == 1 and second[0] != first, f"profiles named Quilmare: {second}")
    check(str(connection.GetSettings()["connection"]["id"]) == "Renamed", "the renamed profile was taken back")
    pids.append(wait_up(daemon, second[0], known | set(pids)))

    held.command("stop")
    wait_for(lambda: not active_connections_of(daemon, second[0]), "the new profile's connection to go down")
    dbus.Interface(daemon.bus.get_object(NM, second[0]), CONNECTION).Delete()
    held.command("start")
    third = wait_for(lambda: [p for p, s in quilmare_profiles(daemon, launcher, service_type)
                              if s["connection"]["id"] == "Quilmare"], "another profile to be saved")
    check(len(third) == 1 and third[0] not in (first, second[0]), f"profiles named Quilmare: {third}")
    pids.append(wait_up(daemon, third[0], known | set(pids)))
    held.command("stop")
    wait_for(lambda: not active_connections_of(daemon, third[0]), "the last profile's connection to go down")
    held.finish_cleanly()


def others_private_profiles(daemon, launcher, service_type, directory):
    """Beside the neighbours' private profiles, which this user may not read,
    and the other user's "Quilmare" tunnel up: the user's first start makes
    a profile of the user's own and activates it, "status" follows it, the
    stop ends it alone, and the neighbours' profiles and tunnel stay as they
    were."""
    neighbours = launcher.neighbours
    check(neighbours is not None, "this case is a desktop user's")
    neighbour = dbus.ObjectPath(python_as(neighbours.user, ACTIVATE, os.environ["DBUS_SYSTEM_BUS_ADDRESS"],
                                          neighbours.vpn_uuid))
    theirs = daemon.settings.GetConnectionByUuid(neighbours.vpn_uuid)
    daemon.wait_active(neighbour)
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    check(held.send("status") == "invalid\n", "before the first start")
    known = plugin_pids()
    check(held.send("start") == "", "an answer to start")
    wait_for(lambda: held.send("status") == "connected\n", "the status to say connected")
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    pid = wait_up(daemon, path, known)
    check(active_connections_of(daemon, theirs) == [neighbour], "the neighbour's tunnel changed")
    held.send("stop")
    wait_for(lambda: held.send("status") == "disconnected\n", "the status to say disconnected")
    wait_for(lambda: not active_connections_of(daemon, path), "the profile's connection to be deactivated")
    wait_for(lambda: not running(pid), "its plugin to exit")
    check(daemon.active_state(neighbour) == ACTIVATED, "the neighbour's tunnel went down with the user's")
    errors = held.finish()
    check(errors == "", f"standard error {errors!r}")
    daemon.manager.DeactivateConnection(neighbour)
    wait_for(lambda: not active_connections_of(daemon, theirs), "the neighbour's tunnel to go down")


def bus_restarted(daemon, launcher, service_type, directory):
    """One launcher across a restart of the system bus, and of NetworkManager
    and polkitd on it: the start after it activates the saved profile, "status"
    tells its state, the stop deactivates it, and there is still one profile."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    known = plugin_pids()
    held.send("start")
    wait_for(lambda: held.send("status") == "connected\n", "the status to say connected")
    path, uuid = check_profile(daemon, launcher, service_type, SETTINGS)
    first = wait_up(daemon, path, known)

    subprocess.run([os.environ["QUILMARE_NM_RESTART_BUS"]], check=True, stdout=subprocess.DEVNULL, timeout=120)
    wait_for(lambda: not running(first), "the plugin to exit with the daemon")
    daemon = Daemon()  # the connection of before went with the bus
    path, second_uuid = check_profile(daemon, launcher, service_type, SETTINGS)  # a path of the new daemon's
    check(second_uuid == uuid, "the profile changed")
    status = held.send("status")
    check(status == "disconnected\n", f"the status after the restart: {status!r}")
    held.send("start")
    second = wait_up(daemon, path, known | {first})
    check_received(second, SETTINGS)
    wait_for(lambda: held.send("status") == "connected\n", "the status to say connected again")
    held.send("stop")
    wait_down(daemon, path, [second])
    status = held.send("status")
    check(status == "disconnected\n", f"the status after the stop: {status!r}")
    check(check_profile(daemon, launcher, service_type, SETTINGS)[1] == uuid, "the profile changed")
    errors = held.finish()
    check(errors == "", f"standard error {errors!r}")


ROUNDS = 20


def start_start_stop_under_load(daemon, launcher, service_type, directory):
    """What the user said last is what happens, also when a stop comes while
    the tunnel is still being started: 20 rounds of "start", "start", "stop"
    sent one right after the other, on a machine whose cores are all busy.
    Each round ends with no active connection of the profile and "status"
    saying disconnected, 8 seconds after the stop was taken."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    held.send("start")
    wait_for(lambda: held.send("status") == "connected\n", "the first start's tunnel to be up")
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    # Busy loops on every core, which the kernel ends should this test end first.
    busy = [subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "/bin/sh", "-c", "while :; do :; done"])
            for _ in range(os.cpu_count() or 1)]
    failed = []
    try:
        for round_ in range(1, ROUNDS + 1):
            for word in ("start", "start", "stop"):
                held.send(word)
            # As a user watching it would: the status every half second.
            for _ in range(16):
                time.sleep(0.5)
                status = held.send("status")
            active = [(active, daemon.active_state(active)) for active in active_connections_of(daemon, path)]
            if status != "disconnected\n" or active:
                failed.append(f"round {round_}: status {status!r}, active connections {active}")
                for left, _ in active:
                    daemon.manager.DeactivateConnection(left)
                wait_for(lambda: not active_connections_of(daemon, path), "the connection left up to go down")
    finally:
        for process in busy:
            process.kill()
            process.wait()
    errors = held.finish()
    check(not failed, f"{len(failed)} of {ROUNDS} rounds left the tunnel up: " + "; ".join(failed))
    check(errors == "", f"standard error {errors!r}")


def watch_road(daemon, launcher, service_type, directory):
    """"watch" tells each change of the tunnel as it comes, also those made
    outside the application (as nmcli connection down and up make them, here
    by the same calls over the bus), and a start's connecting on the way."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    watch = held.watch()
    check(watch.next() == "invalid\n", "the first answer")
    known = plugin_pids()
    held.send("start")
    told = watch.until(lambda answer: answer == "connected\n", "after the start")
    check(all(answer in ("disconnected\n", "connecting\n", "connected\n") for answer in told), f"told {told}")
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    pid = wait_up(daemon, path, known)

    # From outside: down, then up again; no failure is told of a deactivation.
    for active in active_connections_of(daemon, path):
        daemon.manager.DeactivateConnection(active)
    told = watch.until(lambda answer: answer.startswith("disconnected"), "after the deactivation from outside")
    check(told[-1] == "disconnected\n", f"told {told}")
    wait_for(lambda: not running(pid), "the plugin to exit")
    daemon.activate(path)
    told = watch.until(lambda answer: answer == "connected\n", "after the activation from outside")
    held.send("stop")
    told = watch.until(lambda answer: answer.startswith("disconnected"), "after the stop")
    check(told[-1] == "disconnected\n", f"told {told}")
    check(watch.next(1) is None, "a change told without one")
    errors = held.finish()
    check(watch.next() is None, "the stream went on after the launcher ended")
    check(errors == "", f"standard error {errors!r}")


def watch_tunnel_failed(daemon, launcher, service_type, directory):
    """A tunnel that NetworkManager accepted and that then fails (here its
    plugin never comes up) is told as disconnected with the reason in words,
    by "watch" and "status" until a later start is taken, and once on
    standard error."""
    registration = pathlib.Path(directory) / "never-up.name"
    registration.write_text("[VPN Connection]\nname=never-up\nservice=" + service_type +
                            "\nprogram=/bin/false\nsupports-multiple-connections=true\n")
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    watch = held.watch()
    check(watch.next() == "invalid\n", "the first answer")
    held.send("start")
    ended = "disconnected\nthe tunnel was disconnected: the VPN service did not start in time\n"
    failed = "disconnected\nthe tunnel failed: "
    told = watch.until(lambda answer: answer == ended or answer.startswith(failed), "after the start")
    check(held.send("status") == told[-1], "status tells what the watch told")
    check(held.send("status") == told[-1], "told again until a later start")
    registration.unlink()
    held.send("start")
    check(not held.send("status").startswith(told[-1]), "told after a later start was taken")
    errors = held.finish()
    line = "Quilmare Launcher: " + told[-1].splitlines()[1] + "\n"
    check(errors.count(line) == 1, f"standard error {errors!r}")


def settings_refused(daemon, launcher, service_type, directory):
    """Settings that cannot work, passed on unchanged by the launcher, are
    refused by the plugin: "watch" and "status" tell the tunnel failed, the
    plugin's log says why, and no device is left. (Each in a launcher run of
    its own: each is the run's first start.)"""
    for change, why in (({"address": ""}, "the address is empty"),
                        ({"port": 70000}, 'the port "70000" is not a number from 1 to 65535')):
        launcher.write_settings(dict(SETTINGS, **change))
        held = HeldLauncher(launcher)
        watch = held.watch()
        check(watch.next() in ("invalid\n", "disconnected\n"), f"{change}: the first answer")
        known = plugin_pids()
        held.send("start")
        # The refusal comes at once, with its reason: a bare "disconnected"
        # after "connecting" would be the failure gone untold.
        seen = []
        told = watch.until(lambda answer: seen.append(answer) or answer.startswith("disconnected\nthe tunnel ") or
                           (answer == "disconnected\n" and "connecting\n" in seen[:-1]),
                           f"{change}: after the start")
        check(told[-1].startswith(("disconnected\nthe tunnel failed: ", "disconnected\nthe tunnel was disconnected: ")),
              f"{change}: told {told}")
        check(held.send("status") == told[-1], f"{change}: status tells what the watch told")
        refusals = [line for pid in plugin_pids() - known for line in plugin_lines(pid)
                    if line.startswith("Connect refused: ")]
        check(refusals == [f"Connect refused: {why}"], f"{change}: the plugin said {refusals}")
        check(tun_devices() == {}, f"{change}: tunnel devices left: {list(tun_devices())}")
        errors = held.finish()
        check(errors == "Quilmare Launcher: " + told[-1].splitlines()[1] + "\n", f"{change}: standard error {errors!r}")


def agent_owned_credential(daemon, launcher, service_type, directory):
    """A credential the user made agent-owned is no longer stored; activated
    from outside the launcher, the plugin's NeedSecrets has NetworkManager ask
    the user's own secret agent for it, and the tunnel comes up with it."""
    launcher.write_settings(SETTINGS)
    known = plugin_pids()
    launcher.run_cleanly(["start"])
    path, _ = check_profile(daemon, launcher, service_type, SETTINGS)
    first = wait_up(daemon, path, known)
    launcher.run_cleanly(["stop"])
    wait_down(daemon, path, [first])

    given = "agent-given-uuid-71c4"
    known = plugin_pids()
    user = launcher.user or pwd.getpwuid(0)
    outcome = json.loads(python_as(user, AGENT_ACTIVATE, os.environ["DBUS_SYSTEM_BUS_ADDRESS"], str(path), given))
    check(outcome["asked"] and set(outcome["asked"]) == {"vpn"}, f"the agent was asked {outcome['asked']}")
    check(outcome["state"] == ACTIVATED, f"the connection ended in state {outcome['state']}")
    pids = plugin_pids() - known
    lines = [line for pid in pids for line in plugin_lines(pid)]
    check("NeedSecrets: the connection lacks uuid" in lines, f"the plugin said {lines}")
    check('  vpn.secrets "uuid" = ******** (masked)' in lines, f"the plugin got no uuid: {lines}")
    check(given not in log_text(), "the agent's credential is in the log in the clear")
    for keyfile in pathlib.Path(os.environ["QUILMARE_NM_PROFILES_DIR"]).iterdir():
        text = keyfile.read_text(encoding="utf-8", errors="replace")
        check(given not in text and SETTINGS["uuid"] not in text, f"{keyfile.name} holds the agent-owned uuid")
    daemon.manager.DeactivateConnection(dbus.ObjectPath(outcome["active"]))
    wait_for(lambda: not any(running(pid) for pid in pids), "the plugin to exit")


# Runs as the neighbour, with the bus's address and a uuid: adds that user's
# ethernet profile "Wired" and "Quilmare" VPN profile of SERVICE_TYPE with
# that uuid, both private to the user, as nmcli would (it prints their paths).
ADD_PROFILES = """
import sys, uuid
import dbus
address, service_type, vpn_uuid, user = sys.argv[1:5]
settings = dbus.Interface(dbus.bus.BusConnection(address).get_object(
    "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings"),
    "org.freedesktop.NetworkManager.Settings")
private = dbus.Array(["user:" + user + ":"], signature="s")
for profile in (
    {"connection": {"id": "Wired", "uuid": str(uuid.uuid4()), "type": "802-3-ethernet", "autoconnect": False,
                    "interface-name": "qm-nothing", "permissions": private},
     "ipv4": {"method": "disabled"}, "ipv6": {"method": "ignore"}},
    {"connection": {"id": "Quilmare", "uuid": vpn_uuid, "type": "vpn", "autoconnect": False,
                    "permissions": private},
     "vpn": {"service-type": service_type,
             "data": dbus.Dictionary({"address": "198.51.100.9", "port": "443", "uuid-flags": "0",
                                      "publicKey-flags": "4", "shortId-flags": "4"}, signature="ss"),
             "secrets": dbus.Dictionary({"uuid": "neighbours-own-secret"}, signature="ss")}}):
    print(settings.AddConnection2(profile, dbus.UInt32(0x1 | 0x20), {})[0])
"""
# Runs as the neighbour, with the bus's address and the uuid of its profile:
# activates it and prints the active connection.
ACTIVATE = """
import sys
import dbus
address, vpn_uuid = sys.argv[1:3]
bus = dbus.bus.BusConnection(address)
nm = bus.get_object("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager")
path = bus.get_object("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager/Settings").GetConnectionByUuid(
    vpn_uuid, dbus_interface="org.freedesktop.NetworkManager.Settings")
print(nm.ActivateConnection(path, dbus.ObjectPath("/"), dbus.ObjectPath("/"),
                            dbus_interface="org.freedesktop.NetworkManager"))
"""


# Runs as the profile's user, with the bus's address, the profile's path and
# the uuid to give: makes the profile's credential "uuid" agent-owned (flags
# 1, no longer stored), registers a secret agent of its own that gives it, and
# activates the profile from outside the launcher, as nmcli would; prints the
# agent's requests and the connection's end state as JSON.
AGENT_ACTIVATE = """
import json, sys
import dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
address, path, given = sys.argv[1:4]
NM = "org.freedesktop.NetworkManager"
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
profile = bus.get_object(NM, path)
settings = profile.GetSettings(dbus_interface=NM + ".Settings.Connection")
settings["vpn"]["data"]["uuid-flags"] = "1"
settings["vpn"]["secrets"] = dbus.Dictionary(
    {key: value for key, value in profile.GetSecrets("vpn", dbus_interface=NM + ".Settings.Connection")
     ["vpn"]["secrets"].items() if key != "uuid"}, signature="ss")
profile.Update(settings, dbus_interface=NM + ".Settings.Connection")
asked = []

class Agent(dbus.service.Object):
    @dbus.service.method(NM + ".SecretAgent", in_signature="a{sa{sv}}osasu", out_signature="a{sa{sv}}")
    def GetSecrets(self, connection, connection_path, setting, hints, flags):
        asked.append(str(setting))
        return {"vpn": {"secrets": dbus.Dictionary({"uuid": given}, signature="ss")}}

    @dbus.service.method(NM + ".SecretAgent", in_signature="os")
    def CancelGetSecrets(self, connection_path, setting):
        pass

    @dbus.service.method(NM + ".SecretAgent", in_signature="a{sa{sv}}o")
    def SaveSecrets(self, connection, connection_path):
        pass

    @dbus.service.method(NM + ".SecretAgent", in_signature="a{sa{sv}}o")
    def DeleteSecrets(self, connection, connection_path):
        pass

agent = Agent(bus, "/org/freedesktop/NetworkManager/SecretAgent")
bus.get_object(NM, "/org/freedesktop/NetworkManager/AgentManager").Register("com.quilmare.test.agent", dbus_interface=NM + ".AgentManager")
active = bus.get_object(NM, "/org/freedesktop/NetworkManager").ActivateConnection(
    path, dbus.ObjectPath("/"), dbus.ObjectPath("/"), dbus_interface=NM)
loop = GLib.MainLoop()
end = {"state": None}

def poll():
    try:
        state = int(bus.get_object(NM, active).Get(NM + ".Connection.Active", "State",
                                                    dbus_interface="org.freedesktop.DBus.Properties"))
    except dbus.DBusException:
        state = 4
    if state in (2, 4):
        end["state"] = state
        loop.quit()
        return False
    return True

GLib.timeout_add(100, poll)
GLib.timeout_add_seconds(45, loop.quit)
loop.run()
print(json.dumps({"asked": asked, "state": end["state"], "active": str(active)}))
"""


class Neighbours:
    """The private profiles of the others on the desktop: the second user's,
    saved by that user over the bus, and root's "Quilmare" VPN profile of
    this provider."""

    def __init__(self, daemon, service_type, user):
        self.user = user
        self.vpn_uuid = str(uuid.uuid4())
        paths = python_as(user, ADD_PROFILES, os.environ["DBUS_SYSTEM_BUS_ADDRESS"], service_type,
                          self.vpn_uuid, user.pw_name).split()
        paths.append(daemon.add_vpn(service_type))
        # By uuid: a restarted daemon gives its profiles other paths.
        self.uuids = [str(stored(daemon, path)[0]["connection"]["uuid"]) for path in paths]
        self.before = self.state(daemon)

    def state(self, daemon):
        """Each profile's settings and secrets, and whether it is active."""
        state = {}
        for uuid_ in self.uuids:
            path = daemon.settings.GetConnectionByUuid(uuid_)
            state[uuid_] = (stored(daemon, path), bool(active_connections_of(daemon, path)))
        return state

    def check_unchanged(self, daemon):
        now = self.state(daemon)
        for uuid_ in self.uuids:
            check(now[uuid_] == self.before[uuid_], f"the neighbours' profile {uuid_} changed: "
                  f"{self.before[uuid_]} -> {now[uuid_]}")


def python_as(user, code, *args):
    """What `code` prints, run by /usr/bin/python3 as `user`."""
    result = subprocess.run(as_user(user, ["/usr/bin/python3", "-c", code, *args]), capture_output=True, text=True,
                            timeout=LAUNCHER_LIMIT, stdin=subprocess.DEVNULL)
    check(result.returncode == 0, f"as {user.pw_name}: status {result.returncode}, {result.stderr.strip()}")
    return result.stdout.strip()


CASES = {
    "many-profiles": many_profiles,
    "others-edit-between-commands": others_edit_between_commands,
    "others-untouched": others_untouched,
    "others-private-profiles": others_private_profiles,
    "user-edits-kept": user_edits_kept,
    "old-form-reused": old_form_reused,
    "agent-owned": agent_owned,
    "restarted": network_manager_restarted,
    "bus-restarted": bus_restarted,
    "chosen": chosen,
    "automatic": automatic,
    "two-starts": two_starts,
    "not-installed": not_installed,
    "status": status_road,
    "watch": watch_road,
    "watch-tunnel-failed": watch_tunnel_failed,
    "settings-refused": settings_refused,
    "agent-owned-credential": agent_owned_credential,
    "status-refused": status_refused,
    "start-start-stop-under-load": start_start_stop_under_load,
}


def main():
    # Ended by the harness (its time is up): the case's directory and what it
    # started go all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    arguments = sys.argv[1:]
    desktop = arguments[:1] == ["--desktop-user"]
    if desktop:
        arguments = arguments[1:]
    case, service_type, launcher, jvm, module = arguments[:5]
    title = f"{case} (desktop user)" if desktop else case
    with tempfile.TemporaryDirectory(prefix="quilmare-road.") as work:
        try:
            daemon = Daemon()
            user = neighbour = None
            if desktop:
                users = os.environ.get("QUILMARE_NM_USERS", "").split()
                check(len(users) >= 2, "a desktop user's case needs two users made for the run (--make-users 2)")
                user, neighbour = (pwd.getpwnam(name) for name in users[:2])
            road = Launcher(work, launcher, jvm, module, user)
            if desktop:
                road.neighbours = Neighbours(daemon, service_type, neighbour)
            CASES[case](daemon, road, service_type, os.environ["QUILMARE_NM_VPN_DIR"])
            if road.neighbours:
                road.neighbours.check_unchanged(Daemon())  # a case may have restarted the daemon
        except Failure as failure:
            print(f"{title}: FAILED: {failure}", file=sys.stderr)
            return 1
    print(f"{title}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
