#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The editor in a window of its own, as a GTK client loads it: run on an X
display (DISPLAY) by editor_window_test.py, one GTK per process.

    editor_window.py GTK_VERSION PLUGIN SCREENSHOT_DIRECTORY

Prints one JSON line per step the test asks for on standard input; each
answer says what the fields show and what update_connection made of them."""

import json
import os
import sys

import gi

gi.require_version("NM", "1.0")
gi.require_version("Gtk", sys.argv[1])
from gi.repository import GLib, Gtk, NM  # noqa: E402

GTK4 = Gtk.get_major_version() == 4
SERVICE_TYPE = os.environ.get("QUILMARE_TUNNEL_BUNDLE_ID", "com.quilmare.desktop.PacketTunnel")


def children(widget):
    if GTK4:
        child = widget.get_first_child()
        while child is not None:
            yield child
            child = child.get_next_sibling()
    elif isinstance(widget, Gtk.Container):
        yield from widget.get_children()


def named(root):
    found = {}
    pending = [root]
    while pending:
        widget = pending.pop()
        if widget.get_name() and not widget.get_name().startswith("Gtk"):
            found[widget.get_name()] = widget
        pending.extend(children(widget))
    return found


def descendants(widget):
    pending = [widget]
    while pending:
        widget = pending.pop()
        yield widget
        pending.extend(children(widget))


def choose_storage(entry, label):
    """What a user's click on `label` in `entry`'s open storage menu does:
    with GTK 4 the menu is a popover of the entry's own, its choices check
    buttons. (GTK 3's is a popup that libnma keeps to itself.)"""
    for widget in descendants(entry):
        if isinstance(widget, Gtk.CheckButton) and widget.get_label() == label:
            widget.set_active(True)
            return
    raise SystemExit(f"no storage choice {label!r}")


def settle():
    context = GLib.MainContext.default()
    for _ in range(50):
        while context.pending():
            context.iteration(False)
        GLib.usleep(10000)


def text(widget):
    return widget.get_text()


def profile(data, secrets):
    connection = NM.SimpleConnection.new()
    general = NM.SettingConnection.new()
    general.props.id = "Quilmare"
    general.props.uuid = NM.utils_uuid_generate()
    general.props.type = "vpn"
    connection.add_setting(general)
    vpn = NM.SettingVpn.new()
    vpn.props.service_type = SERVICE_TYPE
    for key, value in data.items():
        vpn.add_data_item(key, value)
    for key, value in secrets.items():
        vpn.add_secret(key, value)
    connection.add_setting(vpn)
    return connection


def main():
    plugin = NM.VpnEditorPlugin.load_from_file(sys.argv[2], SERVICE_TYPE, -1, lambda *_: True, None)
    request = json.loads(sys.stdin.readline())
    connection = profile(request["data"], request["secrets"])
    editor = plugin.get_editor(connection)
    changes = []
    editor.connect("changed", lambda *_: changes.append(1))
    window = Gtk.Window(title="Quilmare settings")
    window.set_default_size(560, 480)
    if GTK4:
        window.set_child(editor.get_widget())
        window.present()
    else:
        window.add(editor.get_widget())
        window.show_all()
    settle()
    fields = named(editor.get_widget())
    print(json.dumps({"ready": sorted(fields)}), flush=True)
    for line in sys.stdin:
        step = json.loads(line)
        for name, value in step.get("set", {}).items():
            if isinstance(value, bool):
                fields[name].set_active(value)
            else:
                fields[name].set_text(value)
        for name in step.get("storage_menu", []):
            # What a click on the field's key icon does: its storage menu.
            fields[name].emit("icon-release", Gtk.EntryIconPosition.SECONDARY, *([] if GTK4 else [None]))
        settle()
        for name, label in step.get("choose", {}).items():
            choose_storage(fields[name], label)
        settle()
        answer = {"changed": len(changes), "problem": fields["problem"].get_text(), "fields": {}}
        for name, widget in fields.items():
            if isinstance(widget, Gtk.CheckButton):
                answer["fields"][name] = widget.get_active()
            elif isinstance(widget, Gtk.Entry):
                answer["fields"][name] = {"text": text(widget), "visible": widget.get_visibility(),
                                          "icon": widget.get_icon_name(Gtk.EntryIconPosition.SECONDARY)}
        if step.get("screenshot"):
            print(json.dumps({"screenshot": step["screenshot"]}), flush=True)
            sys.stdin.readline()  # taken
        changes.clear()
        try:
            editor.update_connection(connection)
            vpn = connection.get_setting_vpn()
            answer["saved"] = {
                "data": {key: vpn.get_data_item(key) for key in vpn.get_data_keys()},
                "secrets": {key: vpn.get_secret(key) for key in (vpn.get_secret_keys() or [])},
            }
        except GLib.Error as error:
            answer["refused"] = error.message
        print(json.dumps(answer), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
