#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A desktop client of libnm, as nm-connection-editor and GNOME Settings find
VPN plugins: through the registrations NetworkManager's clients read.

    libnm_client.py info SERVICE_TYPE
    libnm_client.py import-export SERVICE_TYPE IN OUT

Prints one JSON object: the registration found and its editor plugin's
capabilities; or the profile that importing IN made (or why it could not)
and, when it made one, whether exporting it to OUT worked."""

import json
import sys

import gi

gi.require_version("NM", "1.0")
from gi.repository import GLib, NM  # noqa: E402


def plugin_of(service_type):
    infos = NM.VpnPluginInfo.list_load()
    info = NM.VpnPluginInfo.list_find_by_service(infos, service_type)
    if info is None:
        raise SystemExit(f"no registration of {service_type} among {[i.get_name() for i in infos]}")
    return info, info.load_editor_plugin()


def described(connection):
    general = connection.get_setting_connection()
    vpn = connection.get_setting_vpn()
    return {
        "id": general.get_id(), "uuid": general.get_uuid(), "type": general.get_connection_type(),
        "autoconnect": general.get_autoconnect(),
        "permissions": list(general.props.permissions),
        "service_type": vpn.get_service_type(),
        "data": {key: vpn.get_data_item(key) for key in vpn.get_data_keys()},
        "secrets": {key: vpn.get_secret(key) for key in (vpn.get_secret_keys() or [])},
        "verifies": connection.verify(),
    }


def main():
    command, service_type = sys.argv[1:3]
    info, plugin = plugin_of(service_type)
    if command == "info":
        capabilities = plugin.get_capabilities()
        print(json.dumps({
            "name": info.get_name(), "service": info.get_service(), "plugin": info.get_plugin(),
            "editor_name": plugin.props.name, "editor_service": plugin.props.service,
            "import": bool(capabilities & NM.VpnEditorPluginCapability.IMPORT),
            "export": bool(capabilities & NM.VpnEditorPluginCapability.EXPORT),
            "suggested": plugin.get_suggested_filename(NM.SimpleConnection.new()),
        }))
        return 0
    source, target = sys.argv[3:5]
    try:
        connection = plugin.import_(source)
    except GLib.Error as error:
        print(json.dumps({"import_error": error.message}))
        return 0
    answer = {"imported": described(connection)}
    try:
        plugin.export(target, connection)
        answer["exported"] = True
    except GLib.Error as error:
        answer["export_error"] = error.message
    print(json.dumps(answer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
