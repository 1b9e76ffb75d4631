#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The launcher's whole NetworkManager road against the real daemon.

Run inside with-network-manager (the daemon, its bus, its log, and the plugin
directory it reads in QUILMARE_NM_VPN_DIR):

    launcher_road_test.py CASE BUNDLE_ID LAUNCHER STAND_IN_JVM MODULE

Each case lays out an installation of its own (the built launcher, the
NetworkManager module in modules/ beside it and the stand-in JVM launcher, which sends
the commands it is given in TEST_JVM_SEND over QUILMARE_SOCKET) and a
temporary home holding the tunnel settings, runs the launcher once per batch
of commands, and looks at what the daemon and the plugin did.
"""

import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import uuid

import dbus

from plugin_test import (ACTIVATED, DEACTIVATED, NM, SETTINGS_PATH, Daemon, Failure, check, log_text,
                         plugin_lines, plugin_pids, running, tun_devices, wait_for)

CONNECTION = NM + ".Settings.Connection"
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


def expected_data(settings):
    """vpn.data as the launcher maps the settings."""
    data = {"quilmare.server-address": settings["address"]}
    for key, value in settings.items():
        kind = "boolean" if isinstance(value, bool) else "integer" if isinstance(value, int) else "text"
        data["quilmare.kind." + key] = kind
        if key in CREDENTIALS:
            data[key + "-flags"] = "0"
        else:
            data[key] = "true" if value is True else "false" if value is False else str(value)
    return data


class Launcher:
    """An installation and a home of a case's own."""

    def __init__(self, work, launcher, jvm, module):
        self.work = pathlib.Path(work)
        self.install = self.work / "install"
        self.home = self.work / "home"
        (self.install / "modules").mkdir(parents=True)
        for source, name in ((launcher, "QuilmareLauncher"), (jvm, "Quilmare-jvm"),
                             (module, "modules/" + os.path.basename(module))):
            shutil.copy2(source, self.install / name)
        self.data = self.home / "Library/Application Support/Quilmare"
        self.data.mkdir(parents=True)

    def write_settings(self, settings):
        (self.data / "vpn-tunnel-config.json").write_text(json.dumps(settings), encoding="utf-8")

    def run(self, commands, service, automatic_directory=None):
        """Runs the launcher until its child has sent `commands`; returns its status and standard error."""
        command = [str(self.install / "QuilmareLauncher")]
        if automatic_directory is not None:
            # NetworkManager's plugin directories as the daemon sees them, in a
            # mount namespace of the launcher's own.
            empty = self.work / "empty"
            empty.mkdir(exist_ok=True)
            command = ["unshare", "--mount", "sh", "-ec",
                       'mount --bind "$0" /usr/lib/NetworkManager/VPN\n'
                       'if [ -d /etc/NetworkManager/VPN ]; then mount --bind "$1" /etc/NetworkManager/VPN; fi\n'
                       'exec "$2"', automatic_directory, str(empty), *command]
        environment = dict(os.environ, HOME=str(self.home), TEST_JVM_SEND=",".join(commands),
                           QUILMARE_VPN_SERVICE=service)
        result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=LAUNCHER_LIMIT)
        return result.returncode, result.stderr

    def run_cleanly(self, commands, service="networkmanager", automatic_directory=None):
        status, errors = self.run(commands, service, automatic_directory)
        check(status == 0 and errors == "", f"{commands}: status {status}, standard error {errors!r}")


class HeldLauncher:
    """A launcher whose child holds on until the end of the case, steered
    over its control socket by the case itself."""

    def __init__(self, launcher):
        ready = launcher.work / "ready"
        environment = dict(os.environ, HOME=str(launcher.home), TEST_JVM_HOLD="1", TEST_JVM_READY=str(ready),
                           QUILMARE_VPN_SERVICE="networkmanager")
        self.process = subprocess.Popen([str(launcher.install / "QuilmareLauncher")], env=environment,
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.socket = str(launcher.data / "vpn-control.sock")
        wait_for(ready.exists, "the launcher's child to run")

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
    path, _ = check_profile(daemon, service_type, SETTINGS)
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
    name_file = sys.argv[6]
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
    held.send("stop")
    wait_for(lambda: held.send("status") == "disconnected\n", "the status to say disconnected")
    errors = held.finish()
    check(errors.startswith("Quilmare Launcher: startVPNTunnel error: "), f"standard error {errors!r}")


def quilmare_profiles(daemon, service_type):
    """(path, settings) of each saved VPN profile of the service type, in the daemon's order."""
    found = []
    for path in daemon.settings.ListConnections():
        settings = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION).GetSettings()
        if settings["connection"]["type"] == "vpn" and settings["vpn"]["service-type"] == service_type:
            found.append((path, settings))
    return found


def only_profile(daemon, service_type):
    profiles = quilmare_profiles(daemon, service_type)
    check(len(profiles) == 1, f"expected one saved profile, found {len(profiles)}")
    return profiles[0]


def check_profile(daemon, service_type, settings):
    """The one profile holds the mapping of `settings`; returns its path and uuid."""
    path, saved = only_profile(daemon, service_type)
    connection, vpn = saved["connection"], saved["vpn"]
    check(connection["id"] == "Quilmare", f"connection.id {connection['id']!r}")
    check(UUID.match(str(connection["uuid"])), f"connection.uuid {connection['uuid']!r}")
    check(connection["autoconnect"] is not None and not connection["autoconnect"], "autoconnect is on")
    check(list(connection["permissions"]) == ["user:root:"], f"permissions {list(connection['permissions'])}")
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
        check(not settings[key] or settings[key] not in text, f"the credential {key} is in the log in the clear")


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
    path, _ = check_profile(daemon, service_type, SETTINGS)
    pid = wait_up(daemon, path, known)
    check_received(pid, SETTINGS)
    launcher.run_cleanly(["stop"], service, automatic_directory)
    wait_down(daemon, path, [pid])
    only_profile(daemon, service_type)  # stop leaves the profile saved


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
    path, first_uuid = check_profile(daemon, service_type, SETTINGS)
    first = wait_up(daemon, path, known)

    changed = dict(SETTINGS, address="vpn.example.net", port=-9223372036854775808, allowInsecure=True,
                   uuid="d00dfeed-secret-2", sni="")
    launcher.write_settings(changed)
    launcher.run_cleanly(["start"])
    wait_for(lambda: not running(first), "the first plugin to exit on reactivation")
    second_path, second_uuid = check_profile(daemon, service_type, changed)
    check((second_path, second_uuid) == (path, first_uuid), "the second start did not update the same profile")
    second = wait_up(daemon, path, known | {first})
    check_received(second, changed)

    launcher.run_cleanly(["stop"])
    wait_down(daemon, path, [first, second])
    only_profile(daemon, service_type)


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
    path, _ = check_profile(daemon, service_type, SETTINGS)
    check(active_connections_of(daemon, path) == [], "a connection is active")


def stored(daemon, path):
    """The profile's settings and vpn secrets, but the time NetworkManager last had it active."""
    connection = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION)
    settings = connection.GetSettings()
    settings["connection"].pop("timestamp", None)
    return settings, connection.GetSecrets("vpn")


def others_untouched(daemon, launcher, service_type, directory):
    """Profiles of this provider that are not the user's alone (another
    user's, everyone's, one shared with another user), active or not, are
    never the launcher's: a start makes and activates a profile of its own,
    a stop ends that one, and theirs stay as they were."""
    seeded = {name: daemon.add_vpn(service_type, permissions=permissions) for name, permissions in (
        ("another user's", ["user:nobody:"]), ("everyone's", None), ("shared", ["user:root:", "user:nobody:"]))}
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
    own = [path for path, _ in quilmare_profiles(daemon, service_type) if path not in seeded.values()]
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
    path, _ = check_profile(daemon, service_type, SETTINGS)
    first = wait_up(daemon, path, known)

    # As another client edits it: the settings as they are, some changed, sent back whole.
    connection = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION)
    settings = connection.GetSettings()
    settings["connection"]["autoconnect"] = dbus.Boolean(True)
    settings["connection"]["zone"] = "trusted"
    settings["ipv4"]["never-default"] = dbus.Boolean(True)
    settings["ipv4"]["dns-search"] = dbus.Array(["corp.example"], signature="s")
    connection.Update2(settings, dbus.UInt32(0x1), dbus.Dictionary({}, signature="sv"))

    changed = dict(SETTINGS, address="vpn.example.net", port=9443, uuid="d00dfeed-secret-2", flow="")
    launcher.write_settings(changed)
    launcher.run_cleanly(["start"])
    second_path, saved = only_profile(daemon, service_type)
    check(second_path == path, "the second start made another profile")
    data = {str(key): str(value) for key, value in saved["vpn"]["data"].items()}
    check(data == expected_data(changed), f"vpn.data {data}, expected {expected_data(changed)}")
    secrets = {str(key): str(value) for key, value in connection.GetSecrets("vpn")["vpn"]["secrets"].items()}
    check(secrets == {key: changed[key] for key in CREDENTIALS}, f"vpn.secrets {sorted(secrets)} differ")
    kept = {"connection.autoconnect": bool(saved["connection"].get("autoconnect", True)),
            "connection.zone": str(saved["connection"].get("zone")),
            "connection.permissions": list(saved["connection"]["permissions"]),
            "ipv4.never-default": bool(saved["ipv4"].get("never-default")),
            "ipv4.dns-search": list(saved["ipv4"].get("dns-search", []))}
    check(kept == {"connection.autoconnect": True, "connection.zone": "trusted",
                   "connection.permissions": ["user:root:"], "ipv4.never-default": True,
                   "ipv4.dns-search": ["corp.example"]}, f"the user's settings were not kept: {kept}")
    second = wait_up(daemon, path, known | {first})
    check_received(second, changed)
    launcher.run_cleanly(["stop"])
    wait_down(daemon, path, [first, second])


def network_manager_restarted(daemon, launcher, service_type, directory):
    """One launcher across a restart of the daemon: the start after it finds
    the saved profile and activates it, the stop deactivates it, and there is
    still one profile."""
    launcher.write_settings(SETTINGS)
    held = HeldLauncher(launcher)
    known = plugin_pids()
    held.command("start")
    path = wait_for(lambda: [p for p, _ in quilmare_profiles(daemon, service_type)], "the profile to be saved")[0]
    first = wait_up(daemon, path, known)

    subprocess.run([os.environ["QUILMARE_NM_RESTART"]], check=True, stdout=subprocess.DEVNULL, timeout=90)
    wait_for(lambda: not running(first), "the plugin to exit with the daemon")
    daemon = Daemon()  # the proxies of before name the daemon that has gone
    path, uuid = check_profile(daemon, service_type, SETTINGS)
    held.command("start")
    second = wait_up(daemon, path, known | {first})
    check_received(second, SETTINGS)
    held.command("stop")
    wait_down(daemon, path, [second])
    check(check_profile(daemon, service_type, SETTINGS)[1] == uuid, "the profile changed")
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
    first = wait_for(lambda: [p for p, _ in quilmare_profiles(daemon, service_type)], "the profile to be saved")[0]
    pids = [wait_up(daemon, first, known)]

    connection = dbus.Interface(daemon.bus.get_object(NM, first), CONNECTION)
    settings = connection.GetSettings()
    settings["connection"]["id"] = "Renamed"
    connection.Update2(settings, dbus.UInt32(0x1), dbus.Dictionary({}, signature="sv"))
    held.command("start")
    second = wait_for(lambda: [p for p, s in quilmare_profiles(daemon, service_type)
                               if s["connection"]["id"] == "Quilmare"], "a new profile to be saved")
    check(len(second) == 1 and second[0] != first, f"profiles named Quilmare: {second}")
    check(str(connection.GetSettings()["connection"]["id"]) == "Renamed", "the renamed profile was taken back")
    pids.append(wait_up(daemon, second[0], known | set(pids)))

    held.command("stop")
    wait_for(lambda: not active_connections_of(daemon, second[0]), "the new profile's connection to go down")
    dbus.Interface(daemon.bus.get_object(NM, second[0]), CONNECTION).Delete()
    held.command("start")
    third = wait_for(lambda: [p for p, s in quilmare_profiles(daemon, service_type)
                              if s["connection"]["id"] == "Quilmare"], "another profile to be saved")
    check(len(third) == 1 and third[0] not in (first, second[0]), f"profiles named Quilmare: {third}")
    pids.append(wait_up(daemon, third[0], known | set(pids)))
    held.command("stop")
    wait_for(lambda: not active_connections_of(daemon, third[0]), "the last profile's connection to go down")
    held.finish_cleanly()


CASES = {
    "many-profiles": many_profiles,
    "others-edit-between-commands": others_edit_between_commands,
    "others-untouched": others_untouched,
    "user-edits-kept": user_edits_kept,
    "restarted": network_manager_restarted,
    "chosen": chosen,
    "automatic": automatic,
    "two-starts": two_starts,
    "not-installed": not_installed,
    "status": status_road,
    "status-refused": status_refused,
}


def main():
    case, service_type, launcher, jvm, module = sys.argv[1:6]
    with tempfile.TemporaryDirectory(prefix="quilmare-road.") as work:
        try:
            CASES[case](Daemon(), Launcher(work, launcher, jvm, module), service_type,
                        os.environ["QUILMARE_NM_VPN_DIR"])
        except Failure as failure:
            print(f"{case}: FAILED: {failure}", file=sys.stderr)
            return 1
    print(f"{case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
