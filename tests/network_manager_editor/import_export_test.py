#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The editor plugin as libnm's clients find it, through python3-gi, as
root or as USER (a user without privileges):

    import_export_test.py NAME_FILE READER SERVICE_TYPE [USER]

The plugin's registration is found with its editor plugin and both import
and export; then each settings file of a table goes through import (the
profile it makes), export (over a file others could read, to one only the
user reads) and the launcher's own reading of what was exported, which must
give the nine values the launcher takes from the original."""

import json
import os
import stat
import sys
import tempfile

from clients import Home, Registrations, launcher_reads, user_named
from desktop import Failure, check

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = ["/usr/bin/python3", os.path.join(HERE, "libnm_client.py")]
CREDENTIALS = ("uuid", "publicKey", "shortId")

EVERY_MEMBER = {"address": "203.0.113.7", "port": 8443, "uuid": "c0ffee00-4000-8000-0000-00000000abcd",
                "publicKey": "secret-public-key-Zq81", "shortId": "6ba85179e30d4fc2", "sni": "www.example.com",
                "flow": "xtls-rprx-vision", "security": "reality", "allowInsecure": True}
# Each file, and the words of the refusal when importing it must fail.
FILES = [
    ("all defaults", b"{}", None),
    ("every member set", json.dumps(EVERY_MEMBER).encode(), None),
    ("texts with non-ASCII, quotes and escapes",
     rb'{"address": "\u0441\u0435\u0440\u0432\u0435\u0440.example", "sni": "a \"quoted\" \\ name /",'
     b' "flow": "tab\\tline\\nend\\u001f", "security": "\xf0\x9f\x9a\x80 \xc3\xbc",'
     rb' "uuid": "\u00e9\ud83d\ude80", "publicKey": "  spaces kept  "}', None),
    ("a credential empty", json.dumps(dict(EVERY_MEMBER, shortId="", publicKey="")).encode(), None),
    ("members of other kinds and names",
     b'{"port": "8443", "allowInsecure": "true", "security": null, "address": 7, "uuid": ["x"], "sni": {},'
     b' "flow": false, "Address": "203.0.113.9", "PORT": 1, "extra": {"nested": [1, 2, {"a": "\\u0000"}]}}', None),
    ("a fractional port", b'{"port": 8443.0, "address": "203.0.113.7"}', None),
    ("a port past 64 bits", b'{"port": 9223372036854775808}', None),
    ("the largest and a negative port, last of a name counting", b'{"port": -1, "port": 9223372036854775807}', None),
    ("a port outside 1-65535, kept as the launcher keeps it", b'{"port": 70000, "address": ""}', None),
    ("a byte order mark", b'\xef\xbb\xbf{"address": "203.0.113.7"}', None),
    ("a file that is not an object", b'[{"address": "203.0.113.7"}]', "not a JSON object"),
    ("a file that is not JSON", b'{"address": "203.0.113.7",}', "not JSON"),
    ("an empty file", b"", "not JSON"),
    ("a lone surrogate", rb'{"address": "\ud800x"}', "lone surrogate"),
    ("text after the object", b'{} {}', "not JSON"),
    ("a NUL in a text", rb'{"address": "a\u0000b"}', "NUL"),
]


def check_info(registrations, user, service_type, home):
    result = registrations.run(user, [*CLIENT, "info", service_type], home)
    info = json.loads(result.stdout)
    check(info["name"] == "quilmare" and info["service"] == service_type, f"registration found: {info}")
    check(info["editor_name"] == "Quilmare" and info["editor_service"] == service_type, f"editor plugin: {info}")
    check(info["import"] and info["export"], f"capabilities: {info}")
    check(info["suggested"] == "vpn-tunnel-config.json", f"suggested file name: {info}")


def expected_profile(settings, user_name, service_type):
    data = {key: ("true" if value is True else "false" if value is False else str(value))
            for key, value in settings.items() if key not in CREDENTIALS}
    data.update({key + "-flags": "0" for key in CREDENTIALS})
    return {"id": "Quilmare", "type": "vpn", "autoconnect": False, "permissions": [f"user:{user_name}:"],
            "service_type": service_type, "data": data,
            "secrets": {key: settings[key] for key in CREDENTIALS}, "verifies": True}


def check_file(registrations, reader, service_type, user, work, index, title, content, refusal):
    original = Home(work, f"original-{index}", user)
    original.settings.write_bytes(content)
    original.give(original.settings)
    exported = Home(work, f"exported-{index}", user)
    # What the export replaces: a file others could read.
    exported.settings.write_text("old settings\n")
    exported.settings.chmod(0o644)
    exported.give(exported.settings)
    result = registrations.run(user, [*CLIENT, "import-export", service_type, str(original.settings),
                                      str(exported.settings)], str(original.path))
    answer = json.loads(result.stdout)
    taken = launcher_reads(reader, original)
    if refusal is not None:
        check("import_error" in answer and refusal in answer["import_error"],
              f"{title}: not refused for {refusal!r}: {answer}")
        check(exported.settings.read_text() == "old settings\n", f"{title}: a refused import exported")
        return
    check("imported" in answer, f"{title}: import refused: {answer}")
    check(taken is not None, f"{title}: the launcher takes nothing from the original")
    user_name = user.pw_name if user else "root"
    profile = answer["imported"]
    profile.pop("uuid")
    check(profile == expected_profile(taken, user_name, service_type),
          f"{title}: imported {profile}, expected {expected_profile(taken, user_name, service_type)}")
    check(answer.get("exported") is True, f"{title}: export failed: {answer}")
    status = os.stat(exported.settings)
    check(stat.S_IMODE(status.st_mode) == 0o600, f"{title}: exported with mode {oct(status.st_mode)}")
    check(status.st_uid == (user.pw_uid if user else 0), f"{title}: exported file owned by {status.st_uid}")
    again = launcher_reads(reader, exported)
    check(again == taken, f"{title}: the launcher reads {again} from the export, {taken} from the original")


def main():
    name_file, reader, service_type = sys.argv[1:4]
    user = user_named(sys.argv[4] if len(sys.argv) > 4 else None)
    who = user.pw_name if user else "root"
    with tempfile.TemporaryDirectory(prefix="quilmare-editor.") as work:
        os.chmod(work, 0o711)
        try:
            registrations = Registrations(work, name_file)
            check_info(registrations, user, service_type, str(Home(work, "info", user).path))
            for index, (title, content, refusal) in enumerate(FILES):
                check_file(registrations, reader, service_type, user, work, index, title, content, refusal)
        except Failure as failure:
            print(f"import and export as {who}: FAILED: {failure}", file=sys.stderr)
            return 1
    print(f"import and export as {who}: {len(FILES)} files passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
