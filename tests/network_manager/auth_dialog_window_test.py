#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The auth dialog's own window under Xvfb, as nm-applet runs it: the
credentials to ask for in password fields, what the user types in the
answer, a cancel answered with nothing. Keeps a screenshot.

    auth_dialog_window_test.py SERVICE_TYPE AUTH_DIALOG SCREENSHOT
"""

import os
import subprocess
import sys
import time

LIMIT = 30


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def details():
    data = {"address": "vpn.example.net", "port": "443", "uuid-flags": "1", "publicKey-flags": "0",
            "shortId-flags": "2"}
    secrets = {"publicKey": "k-2", "shortId": "saved-but-not-to-be-used"}
    text = "".join(f"DATA_KEY={key}\nDATA_VAL={value}\n\n" for key, value in data.items())
    text += "".join(f"SECRET_KEY={key}\nSECRET_VAL={value}\n\n" for key, value in secrets.items())
    return text + "DONE\n\n"


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=LIMIT,
                          env=dict(os.environ, DISPLAY=display), check=True).stdout.strip()


# In a build with AddressSanitizer: what GTK keeps until the process exits is no leak of the dialog's.
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtk-leaks.supp")
LSAN_OPTIONS = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"), "suppressions=" + SUPPRESSIONS]))


def open_dialog(dialog, service, display):
    process = subprocess.Popen([dialog, "-u", "3f1b0e1c-0000-4000-8000-000000000001", "-n", "Quilmare", "-s",
                                service, "-i"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, DISPLAY=display, LSAN_OPTIONS=LSAN_OPTIONS))
    process.stdin.write(details())
    process.stdin.flush()
    window = xdotool(display, "search", "--sync", "--onlyvisible", "--name", "^Authenticate VPN Quilmare$")
    window = window.split()[0]
    xdotool(display, "windowfocus", "--sync", window)
    time.sleep(0.5)  # the window drawn and its first field focused
    return process, window


def main():
    service, dialog, screenshot = sys.argv[1:4]
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                              pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    processes = [server]
    try:
        with os.fdopen(read) as number:
            display = ":" + number.readline().strip()
        check(display != ":", "Xvfb did not start")

        # Typed and taken: the uuid (unknown) and the short ID (not to be saved).
        process, _ = open_dialog(dialog, service, display)
        processes.append(process)
        xdotool(display, "type", "--delay", "20", "typed-uuid-7")
        xdotool(display, "key", "Tab")
        xdotool(display, "type", "--delay", "20", "typed-short")
        time.sleep(0.3)
        subprocess.run(["import", "-display", display, "-window", "root", screenshot], check=True, timeout=LIMIT)
        xdotool(display, "key", "Return")
        answer = ""
        while not answer.endswith("\n\n\n"):
            line = process.stdout.readline()
            if not line:
                raise Failure(f"the answer ended early: {answer!r}, {process.stderr.read()!r}")
            answer += line
        check(answer == "uuid\ntyped-uuid-7\npublicKey\nk-2\nshortId\ntyped-short\n\n\n", f"answered {answer!r}")
        process.stdin.write("QUIT\n")
        process.stdin.close()
        if process.wait(timeout=LIMIT) != 0:
            raise Failure(f"status {process.returncode}, said {process.stderr.read()!r}")

        # Cancelled: nothing answered.
        process, _ = open_dialog(dialog, service, display)
        processes.append(process)
        xdotool(display, "key", "Escape")
        out, err = process.communicate(timeout=LIMIT)
        check(process.returncode == 1 and out == "" and "cancelled" in err,
              f"cancelled: status {process.returncode}, {out!r}, {err!r}")
    except Failure as failure:
        print(f"auth dialog window: FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.kill()
            process.wait()
    print("auth dialog window: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
