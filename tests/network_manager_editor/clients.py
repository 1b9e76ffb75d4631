# SPDX-License-Identifier: Apache-2.0
"""Running NetworkManager's clients (nmcli, libnm through python3-gi, the
GTK editors) as a desktop user would, with the tunnel's registration as the
only one they find, and the launcher's own reading of a settings file."""

import json
import os
import pathlib
import pwd
import shutil
import subprocess

from desktop import check

LIMIT = 120  # seconds a client may take before the test fails


def as_user(user, command, home=None):
    """`command` as `user` (a pwd entry; None is root), with its own HOME
    (`home` when given), USER and LOGNAME."""
    if user is None:
        return ["env", *([f"HOME={home}"] if home else []), *command]
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups", "--",
            "env", f"HOME={home or user.pw_dir}", f"USER={user.pw_name}", f"LOGNAME={user.pw_name}", *command]


class Registrations:
    """A directory of VPN registrations that holds only the tunnel's, laid
    over the machine's in a mount namespace of each client's own, so that
    clients find the tunnel's plugin and the machine's stay untouched."""

    def __init__(self, work, name_file):
        self.directory = pathlib.Path(work) / "vpn"
        self.empty = pathlib.Path(work) / "empty"
        self.directory.mkdir(mode=0o755)
        self.empty.mkdir(mode=0o755)
        shutil.copy(name_file, self.directory / os.path.basename(name_file))
        (self.directory / os.path.basename(name_file)).chmod(0o644)

    def command(self, user, command, home=None):
        return ["unshare", "--mount", "sh", "-ec",
                'mount --bind "$0" /usr/lib/NetworkManager/VPN\n'
                'if [ -d /etc/NetworkManager/VPN ]; then mount --bind "$1" /etc/NetworkManager/VPN; fi\n'
                'shift\n'
                'exec "$@"', str(self.directory), str(self.empty), *as_user(user, command, home)]

    def run(self, user, command, home=None, environment=None, check_status=True):
        result = subprocess.run(self.command(user, command, home), capture_output=True, text=True, timeout=LIMIT,
                                stdin=subprocess.DEVNULL, env=environment)
        if check_status:
            check(result.returncode == 0, f"{command[:3]}: status {result.returncode}: {result.stderr.strip()}")
        return result


class Home:
    """A home of `user`'s own under `work`, with the application's data
    directory, where the launcher reads its settings file."""

    def __init__(self, work, name, user):
        self.user = user
        self.path = pathlib.Path(work) / name
        self.settings = self.path / "Library/Application Support/Quilmare/vpn-tunnel-config.json"
        self.settings.parent.mkdir(parents=True)
        for place in [self.path, *self.path.rglob("*")]:
            if user is not None:
                os.chown(place, user.pw_uid, user.pw_gid)

    def give(self, path):
        if self.user is not None:
            os.chown(path, self.user.pw_uid, self.user.pw_gid)


def launcher_reads(reader, home):
    """The nine settings the launcher takes from `home`'s settings file, or
    None when it would take none."""
    result = subprocess.run(as_user(home.user, [reader], str(home.path)), capture_output=True, text=True,
                            timeout=LIMIT, stdin=subprocess.DEVNULL)
    if result.returncode == 1 and result.stderr.startswith("nothing: "):
        return None
    check(result.returncode == 0, f"the launcher's reading: status {result.returncode}: {result.stderr.strip()}")
    return json.loads(result.stdout)


def user_named(name):
    return None if name in (None, "root") else pwd.getpwnam(name)
