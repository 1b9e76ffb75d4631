#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Tests of nm-quilmare-service against the real NetworkManager daemon.

Run inside with-network-manager, which provides the daemon, its bus
(DBUS_SYSTEM_BUS_ADDRESS), its network namespace (QUILMARE_NM_NETNS) and its
log (QUILMARE_NM_LOG), which the plugin's output joins:

    plugin_test.py CASE SERVICE_TYPE PLUGIN_BINARY

CASE is one of the functions named in CASES below.
"""

import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import time
import uuid

import dbus

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"
SETTINGS_PATH = "/org/freedesktop/NetworkManager/Settings"
ACTIVE = "org.freedesktop.NetworkManager.Connection.Active"
PROPERTIES = "org.freedesktop.DBus.Properties"
ACTIVATED, DEACTIVATED = 2, 4
TO_DISK, BLOCK_AUTOCONNECT = 0x1, 0x20
LIMIT = 60  # seconds any awaited change may take before the test fails

# The profile as the launcher saves it: the provider configuration's entries,
# the credentials among them in vpn.secrets with flags 0.
DATA = {
    "address": "203.0.113.7",
    "port": "443",
    "sni": "www.example.com",
    "flow": "xtls-rprx-vision",
    "security": "reality",
    "allowInsecure": "false",
    "uuid-flags": "0",
    "publicKey-flags": "0",
    "shortId-flags": "0",
}
SECRETS = {
    "uuid": "5f0c6e2a-secret-uuid-3d9b",
    "publicKey": "secret-public-key-Zq81",
    "shortId": "secret-short-id-77",
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what):
    end = time.monotonic() + LIMIT
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"{what}: not within {LIMIT} seconds")
        time.sleep(0.1)


class Daemon:
    def __init__(self):
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        self.manager = dbus.Interface(self.bus.get_object(NM, NM_PATH), NM)
        self.settings = dbus.Interface(self.bus.get_object(NM, SETTINGS_PATH), NM + ".Settings")

    def add_vpn(self, service_type, data=None, permissions=("user:root:",), secrets=None):
        """Adds a "Quilmare" VPN profile; `permissions` None makes it everyone's."""
        connection = {
            "id": "Quilmare",
            "uuid": str(uuid.uuid4()),
            "type": "vpn",
            "autoconnect": False,
        }
        if permissions is not None:
            connection["permissions"] = dbus.Array(permissions, signature="s")
        settings = {
            "connection": connection,
            "vpn": {
                "service-type": service_type,
                "data": dbus.Dictionary(data or DATA, signature="ss"),
                "secrets": dbus.Dictionary(SECRETS if secrets is None else secrets, signature="ss"),
            },
        }
        path, _ = self.settings.AddConnection2(settings, dbus.UInt32(TO_DISK | BLOCK_AUTOCONNECT), {})
        return path

    def activate(self, connection):
        return self.manager.ActivateConnection(connection, dbus.ObjectPath("/"), dbus.ObjectPath("/"))

    def active_state(self, active):
        try:
            return int(self.bus.get_object(NM, active).Get(ACTIVE, "State", dbus_interface=PROPERTIES))
        except dbus.DBusException:
            return DEACTIVATED  # the daemon has dropped it

    def wait_active(self, active):
        def settled():
            state = self.active_state(active)
            return state if state in (ACTIVATED, DEACTIVATED) else None
        check(wait_for(settled, "the VPN connection to settle") == ACTIVATED,
              "the VPN connection was not activated")


def ip(*args):
    output = subprocess.run(["ip", "-n", os.environ["QUILMARE_NM_NETNS"], "-j", *args],
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output or "[]")


def ours(name):
    return name.startswith("quilmare")


def routes():
    """The namespace's routes that are not on a tunnel device."""
    return {json.dumps(route, sort_keys=True) for route in ip("route", "show", "table", "all")
            if not ours(route.get("dev", ""))}


def network():
    """The namespace's default routes and addresses outside tunnel devices."""
    defaults = sorted(route for route in routes() if json.loads(route)["dst"] == "default")
    addresses = sorted((link["ifname"], address["family"], address["local"], address["prefixlen"])
                       for link in ip("address", "show") if not ours(link["ifname"])
                       for address in link.get("addr_info", []))
    return defaults, addresses


def tun_devices():
    return {link["ifname"]: link for link in ip("-d", "address", "show") if ours(link["ifname"])}


def log_text():
    with open(os.environ["QUILMARE_NM_LOG"], encoding="utf-8", errors="replace") as log:
        return log.read()


def plugin_pids():
    return set(re.findall(r"^nm-quilmare-service\[(\d+)\]: Serving as ", log_text(), re.M))


def running(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def plugin_lines(pid):
    return re.findall(rf"^nm-quilmare-service\[{pid}\]: (.*)$", log_text(), re.M)


def bring_up(daemon, service_type, data=None):
    """Activates a new profile; returns the active connection, the plugin's pid and its device."""
    known = plugin_pids()
    active = daemon.activate(daemon.add_vpn(service_type, data))
    daemon.wait_active(active)
    pids = plugin_pids() - known
    check(len(pids) == 1, f"expected one new plugin process, found {sorted(pids)}")
    pid = pids.pop()
    names = [line.split()[1] for line in plugin_lines(pid) if line.startswith("Tunnel ") and " up," in line]
    check(len(names) == 1, f"the plugin reported no tunnel device: {plugin_lines(pid)}")
    return active, pid, names[0]


def activation_and_deactivation(daemon, service_type):
    """The profile activates through the plugin, which receives exactly its
    entries, shows no credential, adds only its own device, and removes it and
    exits when the connection is deactivated."""
    before, routes_before = network(), routes()
    check(before[0], "the base connection has no default route")
    active, pid, device = bring_up(daemon, service_type)

    received = sorted(line for line in plugin_lines(pid) if line.startswith("  vpn."))
    expected = sorted([f'  vpn.data "{key}" = "{value}"' for key, value in DATA.items()] +
                      [f'  vpn.secrets "{key}" = ******** (masked)' for key in SECRETS])
    check(received == expected, f"the plugin received {received}, expected {expected}")
    text = log_text()
    for secret in SECRETS.values():
        check(secret not in text, f"a credential is in the log in the clear: {secret}")

    devices = tun_devices()
    check(list(devices) == [device], f"tunnel devices {list(devices)}, expected [{device}]")
    check(devices[device]["linkinfo"]["info_kind"] == "tun", f"{device} is not a tun device")
    check([(a["local"], a["prefixlen"]) for a in devices[device]["addr_info"] if a["family"] == "inet"]
          == [("198.51.100.1", 32)], f"{device} has addresses {devices[device]['addr_info']}")
    check(network() == before, f"the network outside {device} changed: {before} -> {network()}")
    check(routes_before <= routes(), f"routes went: {routes_before - routes()}")

    daemon.manager.DeactivateConnection(active)
    wait_for(lambda: not running(pid), "the plugin to exit after deactivation")
    check(tun_devices() == {}, f"tunnel devices left after deactivation: {list(tun_devices())}")
    check(daemon.active_state(active) == DEACTIVATED, "the VPN connection is still active")
    check(network() == before, f"the network changed: {before} -> {network()}")
    check("Tunnel " + device + " removed" in plugin_lines(pid), "the plugin did not report removing its device")


def two_tunnels_at_once(daemon, service_type):
    """Two profiles active at once get a plugin and a device each; deactivating
    one leaves the other up; a server given by name is no obstacle."""
    first, first_pid, first_device = bring_up(daemon, service_type)
    second, second_pid, second_device = bring_up(daemon, service_type, dict(DATA, address="vpn.example.net"))
    check(first_device != second_device, "both tunnels share one device")
    check(set(tun_devices()) == {first_device, second_device}, f"devices {list(tun_devices())}")
    daemon.manager.DeactivateConnection(first)
    wait_for(lambda: not running(first_pid), "the first plugin to exit")
    check(set(tun_devices()) == {second_device}, f"devices {list(tun_devices())}")
    check(daemon.active_state(second) == ACTIVATED, "the second tunnel went down with the first")
    daemon.manager.DeactivateConnection(second)
    wait_for(lambda: not running(second_pid), "the second plugin to exit")
    check(tun_devices() == {}, f"devices left: {list(tun_devices())}")


def stop_signal(daemon, service_type):
    """A plugin told to stop by a signal removes its device and exits, and the
    daemon drops the connection."""
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        active, pid, device = bring_up(daemon, service_type)
        os.kill(int(pid), stop)
        wait_for(lambda: not running(pid), f"the plugin to exit on {stop.name}")
        check(tun_devices() == {}, f"{device} left after {stop.name}")
        wait_for(lambda: daemon.active_state(active) == DEACTIVATED, "the daemon to drop the connection")


def daemon_gone(daemon, service_type):
    """A plugin whose daemon went away removes its device and exits."""
    _, pid, device = bring_up(daemon, service_type)
    os.kill(int(os.environ["QUILMARE_NM_PID"]), signal.SIGKILL)
    wait_for(lambda: not running(pid), "the plugin to exit after the daemon went away")
    check(tun_devices() == {}, f"{device} left after the daemon went away")
    check(any("left the bus" in line for line in plugin_lines(pid)), "the plugin did not say why it stopped")


def plugin_lines_since(known):
    pids = plugin_pids() - known
    return [line for pid in pids for line in plugin_lines(pid)], pids


def refused(daemon, service_type):
    """Settings that cannot work are refused (BadArguments, the reason in the
    plugin's log): the connection fails, no device is made, and the plugin
    exits; the edges of the port's range are taken."""
    cases = [
        ({"address": ""}, 'the address is empty'),
        ({"address": None}, 'the settings have no address'),
        ({"port": "70000"}, 'the port "70000" is not a number from 1 to 65535'),
        ({"port": "65536"}, 'the port "65536" is not a number from 1 to 65535'),
        ({"port": "0"}, 'the port "0" is not a number from 1 to 65535'),
        ({"port": "-1"}, 'the port "-1" is not a number from 1 to 65535'),
        ({"port": "44x"}, 'the port "44x" is not a number from 1 to 65535'),
        ({"port": ""}, 'the port "" is not a number from 1 to 65535'),
        ({"port": None}, 'the settings have no port'),
    ]
    for change, why in cases:
        data = {key: value for key, value in dict(DATA, **change).items() if value is not None}
        known = plugin_pids()
        active = daemon.activate(daemon.add_vpn(service_type, data))
        wait_for(lambda: daemon.active_state(active) == DEACTIVATED, f"{change}: the connection to fail")
        wait_for(lambda: plugin_pids() - known and not any(running(pid) for pid in plugin_pids() - known),
                 f"{change}: the plugin to exit")
        lines, _ = plugin_lines_since(known)
        check(f"Connect refused: {why}" in lines, f"{change}: the plugin said {lines}")
        check(tun_devices() == {}, f"{change}: devices {list(tun_devices())}")
    check("BadArguments" in log_text(), "NetworkManager's log does not name the plugin's error")
    for port in ("1", "65535"):
        active, pid, _ = bring_up(daemon, service_type, dict(DATA, port=port))
        daemon.manager.DeactivateConnection(active)
        wait_for(lambda: not running(pid), f"port {port}: the plugin to exit")


AGENT_MANAGER_PATH = "/org/freedesktop/NetworkManager/AgentManager"
AGENT_PATH = "/org/freedesktop/NetworkManager/SecretAgent"


def secret_agent(daemon, answers):
    """Registers a secret agent of the test's own that answers the "vpn"
    setting's requests with `answers`; returns the list of requests it gets."""
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    asked = []

    class Agent(dbus.service.Object):
        @dbus.service.method("org.freedesktop.NetworkManager.SecretAgent", in_signature="a{sa{sv}}osasu",
                             out_signature="a{sa{sv}}")
        def GetSecrets(self, connection, path, setting, hints, flags):
            asked.append((str(setting), [str(hint) for hint in hints], int(flags),
                          sorted(str(key) for key in connection["vpn"].get("secrets", {}))))
            return {"vpn": {"secrets": dbus.Dictionary(answers, signature="ss")}}

        @dbus.service.method("org.freedesktop.NetworkManager.SecretAgent", in_signature="os")
        def CancelGetSecrets(self, path, setting):
            pass

        @dbus.service.method("org.freedesktop.NetworkManager.SecretAgent", in_signature="a{sa{sv}}o")
        def SaveSecrets(self, connection, path):
            pass

        @dbus.service.method("org.freedesktop.NetworkManager.SecretAgent", in_signature="a{sa{sv}}o")
        def DeleteSecrets(self, connection, path):
            pass

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    agent = Agent(bus, AGENT_PATH)
    manager = dbus.Interface(bus.get_object(NM, AGENT_MANAGER_PATH), NM + ".AgentManager")
    manager.Register("com.quilmare.test.agent")
    return asked, agent


def spin(predicate, what):
    """wait_for, while the test's own agent answers in the main loop."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    end = time.monotonic() + LIMIT
    while not predicate():
        if time.monotonic() > end:
            raise Failure(f"{what}: not within {LIMIT} seconds")
        context.iteration(False) or time.sleep(0.02)


def need_secrets(daemon, service_type):
    """A credential that is agent-owned and so absent is asked of the user's
    secret agent before Connect, which then gets it; one whose flags say it
    is not required is not asked for."""
    answers = {"uuid": "agent-given-uuid-5d1", "publicKey": "agent-given-key-8e2", "shortId": "agent-given-id-0a3"}
    asked, _agent = secret_agent(daemon, answers)
    data = dict(DATA, **{"uuid-flags": "1"})
    secrets = {key: value for key, value in SECRETS.items() if key != "uuid"}
    known = plugin_pids()
    active = daemon.activate(daemon.add_vpn(service_type, data, secrets=secrets))
    spin(lambda: daemon.active_state(active) in (ACTIVATED, DEACTIVATED), "the connection to settle")
    check(daemon.active_state(active) == ACTIVATED, "the connection was not activated")
    check([request[0] for request in asked] and all(request[0] == "vpn" for request in asked),
          f"the agent was asked {asked}")
    lines, pids = plugin_lines_since(known)
    check("NeedSecrets: the connection lacks uuid" in lines, f"the plugin said {lines}")
    check('  vpn.secrets "uuid" = ******** (masked)' in lines, f"the plugin got no uuid: {lines}")
    text = log_text()
    for secret in list(answers.values()) + list(SECRETS.values()):
        check(secret not in text, f"a credential is in the log in the clear: {secret}")
    daemon.manager.DeactivateConnection(active)
    spin(lambda: not any(running(pid) for pid in pids), "the plugin to exit")

    # Not required (NOT_REQUIRED, 4): nothing is asked, the tunnel comes up without it.
    del asked[:]
    data = dict(DATA, **{"shortId-flags": "4"})
    secrets = {key: value for key, value in SECRETS.items() if key != "shortId"}
    known = plugin_pids()
    active = daemon.activate(daemon.add_vpn(service_type, data, secrets=secrets))
    spin(lambda: daemon.active_state(active) in (ACTIVATED, DEACTIVATED), "the second connection to settle")
    check(daemon.active_state(active) == ACTIVATED, "the second connection was not activated")
    lines, _ = plugin_lines_since(known)
    check(not any(line.startswith("NeedSecrets") for line in lines), f"the plugin asked: {lines}")
    check(not any('"shortId"' in line for line in lines if line.startswith("  vpn.secrets")),
          f"the plugin got a shortId: {lines}")


def nmcli_ask(daemon, service_type):
    """`nmcli --ask connection up`, as root and as a desktop user on a profile
    of the user's own whose uuid is agent-owned: nmcli's agent runs the auth
    dialog in external UI mode, prompts for the uuid with its label, and the
    tunnel comes up with what was typed, which no log or keyfile holds."""
    import pwd
    users = [None] + [pwd.getpwnam(name) for name in os.environ.get("QUILMARE_NM_USERS", "").split()[:1]]
    check(len(users) == 2, "this case needs a desktop user made for the run (--make-users 1)")
    for user in users:
        name = user.pw_name if user else "root"
        command = [] if user is None else ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
                                           "--init-groups", "--", "env", f"HOME={user.pw_dir}", f"USER={name}"]
        env = dict(os.environ, NM_VPN_PLUGIN_DIR=os.environ["QUILMARE_NM_VPN_DIR"], LC_ALL="C.UTF-8")
        profile = f"Quilmare {name}"
        typed = f"typed-uuid-{name}-93f"

        def nmcli(*args, stdin=""):
            return subprocess.run(command + ["nmcli", *args], input=stdin, capture_output=True, text=True,
                                  timeout=LIMIT, env=env)
        added = nmcli("connection", "add", "type", "vpn", "con-name", profile, "vpn-type", service_type,
                      "connection.autoconnect", "no", "connection.permissions", f"user:{name}",
                      "vpn.data", "address=203.0.113.7, port=443, uuid-flags=1, publicKey-flags=0, shortId-flags=0",
                      "vpn.secrets", "publicKey=pk-secret-1, shortId=sid-secret-2")
        check(added.returncode == 0, f"{name}: nmcli connection add: {added.stderr}")
        known = plugin_pids()
        up = nmcli("--ask", "connection", "up", profile, stdin=typed + "\n")
        check(up.returncode == 0, f"{name}: nmcli --ask connection up: status {up.returncode}, {up.stdout!r}, "
              f"{up.stderr!r}")
        check("UUID:" in up.stdout and "needs its credentials" in up.stdout, f"{name}: nmcli showed {up.stdout!r}")
        check(typed not in up.stdout, f"{name}: the typed uuid was echoed")
        lines, pids = plugin_lines_since(known)
        check("NeedSecrets: the connection lacks uuid" in lines, f"{name}: the plugin said {lines}")
        check('  vpn.secrets "uuid" = ******** (masked)' in lines, f"{name}: the plugin got no uuid: {lines}")
        check(typed not in log_text(), f"{name}: the typed uuid is in the log")
        for keyfile in pathlib.Path(os.environ["QUILMARE_NM_PROFILES_DIR"]).iterdir():
            check(typed not in keyfile.read_text(encoding="utf-8", errors="replace"),
                  f"{name}: {keyfile.name} holds the typed uuid")
        down = nmcli("connection", "down", profile)
        check(down.returncode == 0, f"{name}: nmcli connection down: {down.stderr}")
        wait_for(lambda: not any(running(pid) for pid in pids), f"{name}: the plugin to exit")


def plugin_info(daemon, service_type, program):
    """libnm, as the desktop loads the registrations (python3-gi), finds the
    plugin with its service, program and auth dialog, which takes hints and
    the external UI mode."""
    script = """
import json, sys
import gi
gi.require_version("NM", "1.0")
from gi.repository import NM
found = [info for info in NM.VpnPluginInfo.list_load() if info.get_service() == sys.argv[1]]
print(json.dumps([{"name": info.get_name(), "program": info.get_program(), "auth-dialog": info.get_auth_dialog(),
                   "hints": info.supports_hints(), "multiple": info.supports_multiple(),
                   "external-ui": info.lookup_property("GNOME", "supports-external-ui-mode"),
                   "safe-private-files": info.lookup_property("VPN Connection", "supports-safe-private-file-access")}
                  for info in found]))
"""
    result = subprocess.run(["/usr/bin/python3", "-c", script, service_type], capture_output=True, text=True,
                            timeout=LIMIT, env=dict(os.environ, NM_VPN_PLUGIN_DIR=os.environ["QUILMARE_NM_VPN_DIR"]))
    check(result.returncode == 0, f"libnm: {result.stderr}")
    found = json.loads(result.stdout)
    check(len(found) == 1, f"libnm found {found}")
    info = found[0]
    dialog = os.path.join(os.path.dirname(program), "nm-quilmare-auth-dialog")
    expected = {"name": "quilmare", "program": program, "auth-dialog": dialog, "hints": True, "multiple": True,
                "external-ui": "true", "safe-private-files": "true"}
    check(info == expected, f"libnm found {info}, expected {expected}")


def not_installed(daemon, service_type):
    """With no plugin registered for the service type, activation is refused."""
    connection = daemon.add_vpn(service_type)
    try:
        daemon.activate(connection)
    except dbus.DBusException as error:
        expected = f"The VPN service '{service_type}' was not installed."
        check(error.get_dbus_message() == expected, f"refused with '{error.get_dbus_message()}'")
        return
    raise Failure("the activation was not refused")


def run_plugin(plugin, *args):
    return subprocess.run([plugin, *args], capture_output=True, text=True, timeout=LIMIT,
                          stdin=subprocess.DEVNULL)


def arguments(daemon, service_type, plugin):
    """Without exactly "--bus-name NAME" the plugin refuses to run and says how
    it is run; a name already taken is refused; started for nothing, it ends
    by itself. (The names are below the service type's, which its policy lets
    root own on the system bus.)"""
    for args in ([], ["--bus-name"], ["--bus-name", ""], ["--name", "x.y"], ["x.y"],
                 ["--bus-name", "x.y", "--bus-name", "x.z"]):
        result = run_plugin(plugin, *args)
        check(result.returncode == 2, f"{args}: status {result.returncode}")
        check(re.search(r"^nm-quilmare-service\[\d+\]: usage: nm-quilmare-service --bus-name NAME$",
                        result.stderr, re.M), f"{args}: said {result.stderr!r}")

    taken = f"{service_type}.Taken{os.getpid()}"
    check(daemon.bus.request_name(taken) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, "could not take a name")
    result = run_plugin(plugin, "--bus-name", taken)
    check(result.returncode == 1 and f"requestName({taken}):" in result.stderr,
          f"a taken name: status {result.returncode}, said {result.stderr!r}")

    result = run_plugin(plugin, "--bus-name", f"{service_type}.Idle{os.getpid()}")
    check(result.returncode == 0 and "No Connect within" in result.stderr,
          f"an idle plugin: status {result.returncode}, said {result.stderr!r}")


CASES = {
    "activation": (activation_and_deactivation, "service"),
    "two-tunnels": (two_tunnels_at_once, "service"),
    "stop-signal": (stop_signal, "service"),
    "daemon-gone": (daemon_gone, "service"),
    "refused": (refused, "service"),
    "need-secrets": (need_secrets, "service"),
    "nmcli-ask": (nmcli_ask, "service"),
    "plugin-info": (plugin_info, "plugin"),
    "not-installed": (not_installed, "service"),
    "arguments": (arguments, "plugin"),
}


def main():
    case, service_type, plugin = sys.argv[1:4]
    function, wants = CASES[case]
    try:
        function(Daemon(), *((service_type,) if wants == "service" else (service_type, plugin)))
    except Failure as failure:
        print(f"{case}: FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"{case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
