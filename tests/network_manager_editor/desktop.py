# SPDX-License-Identifier: Apache-2.0
"""What the editor's tests share: an X server of their own (Xvfb) and its
screenshots, and the profile of the launcher's kind that they open."""

import os
import subprocess
import time

SERVICE_TYPE = os.environ.get("QUILMARE_TUNNEL_BUNDLE_ID", "com.quilmare.desktop.PacketTunnel")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, limit=30.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"gave up waiting for {what}")


class Xvfb:
    """An X server on a display it chooses itself, ended on leaving."""

    def __enter__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                         "tcp", "-noreset"], pass_fds=(write,), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as announced:
            number = announced.readline().strip()
        check(number.isdigit(), "Xvfb told no display")
        self.display = ":" + number
        return self

    def screenshot(self, path, window="root"):
        """The screen (or the window with that id) as a PNG at `path`."""
        subprocess.run(["import", "-display", self.display, "-window", window, path], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        check(os.path.getsize(path) > 0, f"an empty screenshot {path}")

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=30)
