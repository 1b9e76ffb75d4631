#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Tests of nm-quilmare-auth-dialog as a secret agent runs it: the
connection's details on standard input, the answer on standard output.

    auth_dialog_test.py SERVICE_TYPE AUTH_DIALOG
"""

import configparser
import os
import subprocess
import sys

LIMIT = 30


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def details(data, secrets):
    text = ""
    for key, value in data.items():
        text += f"DATA_KEY={key}\nDATA_VAL={value}\n\n"
    for key, value in secrets.items():
        text += f"SECRET_KEY={key}\nSECRET_VAL={value}\n\n"
    return text + "DONE\n\n"


NO_DISPLAY = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}


def run(dialog, service, args, data, secrets, after="", env=None):
    return subprocess.run([dialog, "-u", "3f1b0e1c-0000-4000-8000-000000000001", "-n", "Quilmare \"VPN\"",
                           "-s", service, *args], input=details(data, secrets) + after,
                          capture_output=True, text=True, timeout=LIMIT, env=env or NO_DISPLAY)


def key_file(text):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read_string(text)
    return parser


FLAGS = {"uuid-flags": "0", "publicKey-flags": "0", "shortId-flags": "0"}
DATA = dict({"address": "vpn.example.net", "port": "443"}, **FLAGS)
ALL = {"uuid": "u-1", "publicKey": "k-2", "shortId": "s-3"}


def external_ui(dialog, service):
    """External UI mode: the key file says, per credential the tunnel needs,
    its known value and whether to ask; nothing is asked without -i."""
    cases = [
        # (flags, secrets known, arguments, expected {name: (value, ShouldAsk)})
        ({}, ALL, ["-i"], {"uuid": ("u-1", "false"), "publicKey": ("k-2", "false"), "shortId": ("s-3", "false")}),
        ({"uuid-flags": "1"}, {"publicKey": "k-2", "shortId": "s-3"}, ["-i"],
         {"uuid": ("", "true"), "publicKey": ("k-2", "false"), "shortId": ("s-3", "false")}),
        ({"uuid-flags": "1"}, {"publicKey": "k-2", "shortId": "s-3"}, [],
         {"uuid": ("", "false"), "publicKey": ("k-2", "false"), "shortId": ("s-3", "false")}),
        ({"shortId-flags": "4"}, {"uuid": "u-1", "publicKey": "k-2"}, ["-i"],
         {"uuid": ("u-1", "false"), "publicKey": ("k-2", "false")}),
        ({"publicKey-flags": "2"}, ALL, ["-i"],
         {"uuid": ("u-1", "false"), "publicKey": ("", "true"), "shortId": ("s-3", "false")}),
        ({}, ALL, ["-i", "-r"], {"uuid": ("u-1", "true"), "publicKey": ("k-2", "true"), "shortId": ("s-3", "true")}),
        ({}, ALL, ["-i", "-t", "shortId", "-t", "x-vpn-message:The server refused the short ID."],
         {"shortId": ("s-3", "true")}),
        ({"uuid-flags": "not a number"}, {"publicKey": "k-2", "shortId": "s-3"}, ["-i"],
         {"uuid": ("", "true"), "publicKey": ("k-2", "false"), "shortId": ("s-3", "false")}),
    ]
    for flags, secrets, args, expected in cases:
        result = run(dialog, service, ["--external-ui-mode", *args], dict(DATA, **flags), secrets)
        what = f"{flags} {sorted(secrets)} {args}"
        check(result.returncode == 0, f"{what}: status {result.returncode}, said {result.stderr!r}")
        parsed = key_file(result.stdout)
        check(parsed["VPN Plugin UI"]["Version"] == "2", f"{what}: {result.stdout}")
        check(parsed["VPN Plugin UI"]["Title"] == "Authenticate VPN Quilmare \"VPN\"", f"{what}: {result.stdout}")
        got = {name: (parsed[name]["Value"], parsed[name]["ShouldAsk"]) for name in parsed.sections()
               if name != "VPN Plugin UI"}
        check(got == expected, f"{what}: got {got}, expected {expected}")
        check(all(parsed[name]["IsSecret"] == "true" for name in got), f"{what}: {result.stdout}")
        message = [hint[len("x-vpn-message:"):] for hint in args if hint.startswith("x-vpn-message:")]
        if message:
            check(parsed["VPN Plugin UI"]["Description"] == message[0], f"{what}: {result.stdout}")


def standard(dialog, service):
    """Standard mode: the known credentials, "name\\nvalue\\n" each, then an
    empty line; the dialog stays until QUIT. A credential not to be saved is
    not passed on. What it would have to ask, it cannot ask without a display:
    it fails."""
    result = run(dialog, service, ["-i"], DATA, ALL, after="QUIT\n")
    check(result.returncode == 0, f"all known: status {result.returncode}, said {result.stderr!r}")
    check(result.stdout == "uuid\nu-1\npublicKey\nk-2\nshortId\ns-3\n\n\n", f"all known: {result.stdout!r}")

    result = run(dialog, service, [], dict(DATA, **{"uuid-flags": "2"}), ALL, after="QUIT\n")
    check(result.returncode == 0 and result.stdout == "publicKey\nk-2\nshortId\ns-3\n\n\n",
          f"uuid not saved, no interaction: status {result.returncode}, {result.stdout!r}")

    result = run(dialog, service, ["-i"], dict(DATA, **{"uuid-flags": "1"}), {"publicKey": "k-2"}, after="QUIT\n",
                 env=NO_DISPLAY)
    check(result.returncode == 1 and result.stdout == "" and "no display" in result.stderr,
          f"something to ask, no display: status {result.returncode}, {result.stdout!r}, {result.stderr!r}")


def refusals(dialog, service):
    """Wrong callers are refused with a reason and nothing on standard output."""
    for args, said in (
            (["-u", "x", "-n", "Quilmare", "-s", "org.example.Other"], f"serves only the VPN service {service}"),
            (["-u", "x", "-n", "Quilmare"], "--uuid, --name and --service must be given"),
            (["-u", "x", "-n", "Quilmare", "-s", service, "--no-such-option"], "--no-such-option"),
            (["-u", "x", "-n", "Quilmare", "-s", service], "no connection details on standard input")):
        result = subprocess.run([dialog, *args], input="", capture_output=True, text=True, timeout=LIMIT)
        check(result.returncode == 1 and result.stdout == "" and said in result.stderr,
              f"{args}: status {result.returncode}, {result.stdout!r}, {result.stderr!r}")


def main():
    service, dialog = sys.argv[1:3]
    try:
        for case in (external_ui, standard, refusals):
            case(dialog, service)
    except Failure as failure:
        print(f"auth dialog: FAILED: {failure}", file=sys.stderr)
        return 1
    print("auth dialog: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
