#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The settings file through nmcli against the real daemon, run inside
with-network-manager as root or, with --desktop-user, as the first user it
made:

    nmcli_test.py [--desktop-user] SERVICE_TYPE READER LAUNCHER STAND_IN_JVM MODULE NAME_FILE SCREENSHOTS

`nmcli connection import type quilmare file F` makes a profile that the
launcher then takes as its own (its next "start" saves into it, the same
uuid, no second profile); `nmcli connection export` writes a file, only the
user's to read, from which the launcher reads the same nine values. Then
nm-connection-editor under Xvfb opens the profile with the tunnel's editor,
and the screenshots are kept in SCREENSHOTS."""

import json
import os
import pwd
import re
import stat
import subprocess
import sys
import tempfile
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "network_manager"))

from clients import Home, Registrations, launcher_reads  # noqa: E402
from desktop import Failure, Xvfb, check, wait_for  # noqa: E402
from launcher_road_test import CONNECTION, NM, Launcher, quilmare_profiles  # noqa: E402
import plugin_test  # noqa: E402
from plugin_test import Daemon  # noqa: E402

SETTINGS = {"address": "203.0.113.7", "port": 8443, "uuid": "c0ffee00-4000-8000-0000-00000000abcd",
            "publicKey": "secret-public-key-Zq81", "shortId": "", "sni": "www.example.com",
            "flow": "xtls-rprx-vision", "security": "reality", "allowInsecure": False}


def nmcli(registrations, user, home, *arguments):
    result = registrations.run(user, ["nmcli", *arguments], home, environment=dict(os.environ, LC_ALL="C.UTF-8"))
    return result.stdout


def import_and_take(registrations, road, daemon, service_type, reader, work):
    user = road.user
    source = Home(work, "import", user)
    source.settings.write_text(json.dumps(SETTINGS))
    source.give(source.settings)
    said = nmcli(registrations, user, str(road.home), "connection", "import", "type", "quilmare", "file",
                 str(source.settings))
    found = re.search(r"\(([0-9a-f-]{36})\) successfully added", said)
    check(found, f"nmcli import said {said!r}")
    imported = found.group(1)
    profiles = quilmare_profiles(daemon, road, service_type)
    check([str(saved["connection"]["uuid"]) for _, saved in profiles] == [imported],
          f"after the import, the user's profiles of the tunnel: {[s['connection'] for _, s in profiles]}")
    path, saved = profiles[0]
    check(saved["connection"]["id"] == "Quilmare", f"imported as {saved['connection']['id']!r}")
    secrets = dbus.Interface(daemon.bus.get_object(NM, path), CONNECTION).GetSecrets("vpn")["vpn"]["secrets"]
    check({str(k): str(v) for k, v in secrets.items()} == {k: SETTINGS[k] for k in ("uuid", "publicKey", "shortId")},
          "the imported profile's credentials differ")

    # The launcher's "start" takes the imported profile as its own.
    road.write_settings(dict(SETTINGS, sni="changed.example.com"))
    road.run_cleanly(["start"])
    profiles = quilmare_profiles(daemon, road, service_type)
    check([str(saved["connection"]["uuid"]) for _, saved in profiles] == [imported],
          f"after a start, the user's profiles of the tunnel: {[s['connection'] for _, s in profiles]}")
    data = profiles[0][1]["vpn"]["data"]
    check(str(data["sni"]) == "changed.example.com", f"the start did not save into the imported profile: {data}")
    road.run_cleanly(["stop"])
    return imported


def export(registrations, road, reader, imported, work):
    user = road.user
    target = Home(work, "export", user)
    nmcli(registrations, user, str(road.home), "connection", "export", imported, str(target.settings))
    status = os.stat(target.settings)
    check(stat.S_IMODE(status.st_mode) == 0o600, f"exported with mode {oct(status.st_mode)}")
    check(status.st_uid == (user.pw_uid if user else 0), f"exported file owned by {status.st_uid}")
    read = launcher_reads(reader, target)
    check(read == dict(SETTINGS, sni="changed.example.com"), f"the launcher reads {read} from the export")


def window_titles(x):
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True, text=True,
                            env=dict(os.environ, DISPLAY=x.display), timeout=30)
    titles = {}
    for window in result.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                              env=dict(os.environ, DISPLAY=x.display), timeout=30).stdout.strip()
        titles[window] = name
    return titles


class ConnectionEditor:
    """nm-connection-editor with `arguments` as `user`, on the X server `x`,
    its messages (debug ones too) kept; ended on leaving."""

    def __init__(self, registrations, road, x, *arguments):
        environment = dict(os.environ, DISPLAY=x.display, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory",
                           LC_ALL="C.UTF-8", GDK_BACKEND="x11", G_MESSAGES_DEBUG="all")
        self.process = subprocess.Popen(registrations.command(road.user, ["nm-connection-editor", *arguments],
                                                              str(road.home)),
                                        env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.output = ""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        # It has nothing to save: the user's Cancel, without the clicking.
        self.process.kill()
        self.output, _ = self.process.communicate(timeout=30)


def connection_editor(registrations, road, imported, screenshots):
    """The profile opened, and "+" offering the tunnel, each with a screenshot."""
    os.makedirs(screenshots, exist_ok=True)
    who = "desktop-user" if road.user else "root"
    with Xvfb() as x:
        with ConnectionEditor(registrations, road, x, f"--edit={imported}") as editor:
            def editing():
                return next((window for window, title in window_titles(x).items() if title == "Editing Quilmare"),
                            None)
            window = wait_for(editing, "nm-connection-editor's window \"Editing Quilmare\"", limit=60)
            titles = window_titles(x)
            check(not any("Could not" in title or "Error" in title for title in titles.values()),
                  f"nm-connection-editor's windows: {titles}")
            subprocess.run(["xdotool", "windowsize", window, "720", "640"], env=dict(os.environ, DISPLAY=x.display),
                           timeout=30)
            # The editor opens on the tunnel's own page; what it shows is drawn once its window is mapped.
            time.sleep(2)
            x.screenshot(os.path.join(screenshots, f"nm-connection-editor-{who}.png"), window)
            check(editor.process.poll() is None, "nm-connection-editor ended with its window open")
        check("Could not find VPN plugin" not in editor.output, f"nm-connection-editor said: {editor.output}")
        check("vpn: (quilmare," in editor.output and ") loaded" in editor.output,
              f"nm-connection-editor did not load the plugin: {editor.output}")
    with Xvfb() as x:
        # What "+" and a VPN lead to: the choice of a VPN type.
        with ConnectionEditor(registrations, road, x, "--create", "--type=vpn") as editor:
            wait_for(lambda: window_titles(x), "nm-connection-editor's choice of a VPN type", limit=60)
            time.sleep(2)
            x.screenshot(os.path.join(screenshots, f"nm-connection-editor-new-vpn-{who}.png"))
            check(editor.process.poll() is None, "nm-connection-editor ended with its choice open")


def main():
    arguments = sys.argv[1:]
    desktop = arguments[:1] == ["--desktop-user"]
    if desktop:
        arguments = arguments[1:]
    service_type, reader, launcher, jvm, module, name_file, screenshots = arguments[:7]
    user = pwd.getpwnam(os.environ["QUILMARE_NM_USERS"].split()[0]) if desktop else None
    who = user.pw_name if user else "root"
    with tempfile.TemporaryDirectory(prefix="quilmare-nmcli.") as work:
        os.chmod(work, 0o711)
        try:
            registrations = Registrations(work, name_file)
            os.mkdir(os.path.join(work, "road"))
            road = Launcher(os.path.join(work, "road"), launcher, jvm, module, user)
            imported = import_and_take(registrations, road, Daemon(), service_type, reader, work)
            export(registrations, road, reader, imported, work)
            connection_editor(registrations, road, imported, screenshots)
        except (Failure, plugin_test.Failure) as failure:
            print(f"nmcli import and export as {who}: FAILED: {failure}", file=sys.stderr)
            return 1
    print(f"nmcli import and export as {who}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
