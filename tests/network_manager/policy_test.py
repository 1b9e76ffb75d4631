#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The plugin's D-Bus system policy, on a private dbus-daemon configured like
the system bus with that policy included: root owns the plugin's names and may
call it; another user may do neither; names that merely begin with the same
letters stay closed.

    policy_test.py POLICY_FILE SERVICE_TYPE PLUGIN_BINARY
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus

LIMIT = 30
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

# As the system bus: nothing may be owned or called unless a policy allows it.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus"/>
  </policy>
  <include>{policy}</include>
</busconfig>
"""

# Run as the user under test: prints "ok" or the D-Bus error's name.
ATTEMPT = """
import dbus, sys
address, action, name = sys.argv[1:4]
bus = dbus.bus.BusConnection(address)
try:
    if action == "own":
        reply = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        print("ok" if reply == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER else f"reply {reply}")
    else:
        plugin = bus.get_object(name, "/org/freedesktop/NetworkManager/VPN/Plugin", introspect=False)
        connection = {"connection": {"id": "Quilmare", "uuid": "3f1b0e1c-0000-4000-8000-000000000001", "type": "vpn"},
                      "vpn": {"service-type": dbus.String(name.rsplit(".", 1)[0]),
                              "data": dbus.Dictionary({"address": "vpn.example.net"}, signature="ss")}}
        plugin.NeedSecrets(dbus.Dictionary(connection, signature="sa{sv}"), dbus_interface="org.freedesktop.NetworkManager.VPN.Plugin", timeout=20)
        print("ok")
except dbus.DBusException as error:
    print(error.get_dbus_name())
"""


def attempt(address, user, action, name):
    command = ([] if user == "root" else NOBODY) + ["/usr/bin/python3", "-c", ATTEMPT, address, action, name]
    result = subprocess.run(command, capture_output=True, text=True, timeout=LIMIT)
    return result.stdout.strip() or result.stderr.strip()


def main():
    policy, service, plugin = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="quilmare-policy.")
    os.chmod(work, 0o755)  # the other user reaches the socket through it
    socket = os.path.join(work, "bus")
    address = "unix:path=" + socket
    with open(os.path.join(work, "bus.conf"), "w", encoding="utf-8") as config:
        config.write(BUS_CONFIG.format(socket=socket, policy=policy))
    processes = []
    try:
        # The daemon prints its address once it listens (the socket file is
        # there a moment before); it ends the line at once or exits.
        bus = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", "--print-address", "--config-file",
                                os.path.join(work, "bus.conf")], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        processes.append(bus)
        if not bus.stdout.readline():
            print(f"dbus-daemon refused the configuration: {bus.stderr.read()}", file=sys.stderr)
            return 1

        # The plugin as NetworkManager starts it, to be called.
        connection = service + ".Connection_1"
        processes.append(subprocess.Popen([plugin, "--bus-name", connection], stdin=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL,
                                          env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)))
        watcher = dbus.bus.BusConnection(address)
        end = time.monotonic() + LIMIT
        while not watcher.name_has_owner(connection):
            if processes[-1].poll() is not None or time.monotonic() > end:
                print("the plugin did not take its name", file=sys.stderr)
                return 1
            time.sleep(0.05)

        denied = "org.freedesktop.DBus.Error.AccessDenied"
        cases = [
            ("root", "own", service, "ok"),
            ("root", "own", service + ".Connection_7", "ok"),
            ("root", "own", service + "Other", denied),
            ("root", "call", connection, "ok"),
            ("nobody", "own", service, denied),
            ("nobody", "own", service + ".Connection_8", denied),
            ("nobody", "call", connection, denied),
        ]
        failures = 0
        for user, action, name, expected in cases:
            result = attempt(address, user, action, name)
            if result != expected:
                print(f"{user} {action} {name}: {result!r}, expected {expected!r}", file=sys.stderr)
                failures += 1
        print("policy: " + ("passed" if failures == 0 else "FAILED"))
        return 1 if failures else 0
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
