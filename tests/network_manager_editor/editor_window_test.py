#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The tunnel's editor in a window of its own under Xvfb, loaded through the
editor plugin as a GTK 3 client (nm-connection-editor) or a GTK 4 one
(GNOME Settings) loads it:

    editor_window_test.py GTK_VERSION PLUGIN SCREENSHOT_DIRECTORY

It opens a profile of the launcher's kind (beside the nine settings an entry
of the user's own, each credential with other storage flags), checks what
each field shows, that what is wrong is said and refused before a save,
that a save keeps what the user set beside the nine, and keeps the
screenshots in SCREENSHOT_DIRECTORY."""

import json
import os
import subprocess
import sys

from desktop import Failure, Xvfb, check

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = {"address": "203.0.113.7", "port": "8443", "sni": "www.example.com", "flow": "xtls-rprx-vision",
        "security": "reality", "allowInsecure": "true", "mtu": "1400",
        # Stored by NetworkManager, kept by the user's agent, asked every time.
        "publicKey-flags": "0", "uuid-flags": "1", "shortId-flags": "2"}
SECRETS = {"uuid": "c0ffee00-4000-8000-abcd", "publicKey": "secret-public-key-Zq81"}
# What the refused steps set, and what the refusal must name.
REFUSED = [
    ({"port": "70000"}, "70000"),
    ({"port": "0"}, "the port 0"),
    ({"port": "44x"}, "\"44x\""),
    ({"port": "", "address": "203.0.113.7"}, "port"),
    ({"port": "443", "address": ""}, "address is empty"),
]


# Each storage choice, and the flags and stored credential it gives.
STORAGE = [
    ("Ask for this password every time", "2", False),
    ("The password is not required", "4", False),
    ("Store the password only for this user", "1", True),
    ("Store the password for all users", "0", True),
]


class Window:
    def __init__(self, version, plugin, display):
        environment = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", GSK_RENDERER="cairo", NO_AT_BRIDGE="1",
                           GTK_A11Y="none", LC_ALL="C.UTF-8")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "editor_window.py"), version, plugin],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=environment)

    def send(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()

    def answer(self):
        line = self.process.stdout.readline()
        check(line, f"the editor's window ended (status {self.process.poll()})")
        return json.loads(line)

    def step(self, x, screenshot=None, **step):
        if screenshot:
            step["screenshot"] = screenshot
        self.send(step)
        if screenshot:
            check(self.answer().get("screenshot") == screenshot, "no screenshot asked")
            x.screenshot(screenshot)
            self.send({})
        return self.answer()

    def close(self):
        self.process.stdin.close()
        status = self.process.wait(timeout=60)
        check(status == 0, f"the editor's window ended with status {status}")


def run(version, plugin, directory):
    os.makedirs(directory, exist_ok=True)
    shot = lambda name: os.path.join(directory, f"gtk{version[0]}-{name}.png")  # noqa: E731
    with Xvfb() as x:
        window = Window(version, plugin, x.display)
        try:
            window.send({"data": DATA, "secrets": SECRETS})
            ready = window.answer()
            wanted = {"address", "port", "uuid", "publicKey", "shortId", "show-credentials", "sni", "flow",
                      "security", "allowInsecure", "problem"}
            check(wanted <= set(ready["ready"]), f"the editor's fields: {ready}")

            shown = window.step(x, shot("profile"))
            fields = shown["fields"]
            for key in ("address", "port", "sni", "flow", "security"):
                check(fields[key]["text"] == DATA[key], f"{key} shows {fields[key]}")
            check(fields["allowInsecure"] is True and fields["show-credentials"] is False, f"check boxes: {fields}")
            for key in ("uuid", "publicKey", "shortId"):
                check(fields[key]["text"] == SECRETS.get(key, "") and not fields[key]["visible"],
                      f"{key}, a credential, shows {fields[key]}")
                check(fields[key]["icon"], f"{key} has no storage menu")
            check(shown["problem"] == "", f"a problem shown for a sound profile: {shown['problem']!r}")
            saved = shown["saved"]
            check(saved["data"] == DATA, f"a save without edits changed vpn.data: {saved['data']}")
            check(saved["secrets"] == SECRETS, f"a save without edits changed the credentials: {saved['secrets']}")

            for index, (edits, reason) in enumerate(REFUSED):
                answer = window.step(x, shot("refused") if index == 0 else None, set=edits)
                check("refused" in answer and reason in answer["refused"],
                      f"{edits}: not refused for {reason!r}: {answer.get('refused') or answer.get('saved')}")
                check(answer["problem"] == f"Cannot save: {answer['refused']}.", f"{edits}: shown {answer['problem']!r}")
                check(answer["changed"] > 0, f"{edits}: the dialog was not told of the change")

            edits = {"address": "198.51.100.1", "port": "65535", "flow": "", "security": "tls", "sni": "ünï \"q\"",
                     "allowInsecure": False, "show-credentials": True, "publicKey": "new-key"}
            answer = window.step(x, shot("edited"), set=edits)
            check("saved" in answer and answer["problem"] == "", f"a sound edit was refused: {answer}")
            check(answer["fields"]["publicKey"]["visible"], "the credentials are not shown when asked")
            expected = dict(DATA, address="198.51.100.1", port="65535", flow="", security="tls", sni="ünï \"q\"",
                            allowInsecure="false")
            check(answer["saved"]["data"] == expected, f"saved vpn.data: {answer['saved']['data']}")
            check(answer["saved"]["secrets"] == dict(SECRETS, publicKey="new-key"),
                  f"saved credentials: {answer['saved']['secrets']}")

            window.step(x, shot("storage-menu"), storage_menu=["publicKey"])
            # GTK 4's menu can be clicked from here; the editor reads either GTK's alike.
            for label, flags, stored in STORAGE if version.startswith("4") else []:
                answer = window.step(x, storage_menu=["publicKey"], choose={"publicKey": label},
                                     set={"publicKey": "chosen-key"})
                check("saved" in answer, f"{label}: refused: {answer}")
                check(answer["saved"]["data"]["publicKey-flags"] == flags,
                      f"{label}: publicKey-flags {answer['saved']['data']['publicKey-flags']}, expected {flags}")
                check(("publicKey" in answer["saved"]["secrets"]) == stored,
                      f"{label}: the credential {'not ' if stored else ''}kept: {answer['saved']['secrets']}")
        finally:
            window.close()

        # A profile with settings not of their kind opens as it stands, and
        # says what cannot be saved.
        window = Window(version, plugin, x.display)
        try:
            window.send({"data": {"address": "203.0.113.7", "port": "80a", "allowInsecure": "yes"}, "secrets": {}})
            window.answer()
            answer = window.step(x, shot("unreadable"))
            fields = answer["fields"]
            check(fields["address"]["text"] == "203.0.113.7" and fields["port"]["text"] == "80a",
                  f"the profile's entries not shown as they stand: {fields}")
            check(fields["security"]["text"] == "reality" and fields["allowInsecure"] is False,
                  f"absent or unreadable entries not at their defaults: {fields}")
            check(answer["problem"] == 'Cannot save: the port "80a" is not a number from 1 to 65535.',
                  f"shown: {answer['problem']!r}")
            check("refused" in answer, f"saved: {answer}")
        finally:
            window.close()


def main():
    version, plugin, directory = sys.argv[1:4]
    try:
        run(version, plugin, directory)
    except Failure as failure:
        print(f"GTK {version} editor: FAILED: {failure}", file=sys.stderr)
        return 1
    print(f"GTK {version} editor: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
