# SPDX-License-Identifier: Apache-2.0
'''A NetworkManager stand-in for python3-dbusmock: profiles kept whole,
AddConnection2 and Update2 (which replaces every setting), activation and
deactivation of VPN profiles (announcing the end with the user's reason
before the list without it, as the daemon does), and failures on demand.

Parameters (a JSON object given with -p):
  "fail":        {method: [D-Bus error name, message]}: the method fails so;
                 a message given as [text, count] is the text that many
                 times (one longer than a process argument may be);
  "refuse":      {uuid: [D-Bus error name, message]}: GetSettings of that
                 profile fails so (NetworkManager refuses another user's
                 private profile with Settings.PermissionDenied);
  "connections": [settings, ...]: profiles there from the start;
  "restless":    {uuid: count}: the profile's next `count` GetSettings (every
                 one for -1) announce it Updated before they answer, as when
                 another client rewrites it while it is read;
  "gone":        [path, ...]: active connections listed that have no object
                 (gone since the list, as the daemon's may be).

The agent manager keeps the agents that registered. AskAgent(connection,
setting) has the last one asked for secrets as NetworkManager asks, from
NetworkManager's own name; AgentAnswers() gives what the agents answered so
far, as JSON: [[D-Bus error name or "", {secret: value}], ...].
'''

import json

import dbus.service

import dbus

from dbusmock import get_object

BUS_NAME = 'org.freedesktop.NetworkManager'
MAIN_OBJ = '/org/freedesktop/NetworkManager'
MAIN_IFACE = 'org.freedesktop.NetworkManager'
SYSTEM_BUS = True

SETTINGS_OBJ = '/org/freedesktop/NetworkManager/Settings'
SETTINGS_IFACE = 'org.freedesktop.NetworkManager.Settings'
CONNECTION_IFACE = 'org.freedesktop.NetworkManager.Settings.Connection'
ACTIVE_IFACE = 'org.freedesktop.NetworkManager.Connection.Active'

SETTINGS_TYPE = 'a{sa{sv}}'

state = {'fail': {}, 'refuse': {}, 'restless': {}, 'profiles': {}, 'next': 1, 'next_active': 1, 'agents': [],
         'answers': []}
AGENT_MANAGER_OBJ = '/org/freedesktop/NetworkManager/AgentManager'
AGENT_MANAGER_IFACE = 'org.freedesktop.NetworkManager.AgentManager'


class AgentManager(dbus.service.Object):
    '''Where the agents register, each known by its sender: an object of
    dbus-python's own, as a mock's methods are not told their sender.'''

    # What dbusmock's method lookup looks in first, finding nothing.
    methods = {}
    interface = AGENT_MANAGER_IFACE

    @dbus.service.method(AGENT_MANAGER_IFACE, in_signature='su', out_signature='', sender_keyword='sender')
    def RegisterWithCapabilities(self, identifier, _capabilities, sender=None):
        fail_if_asked('RegisterWithCapabilities')
        state['agents'].append((str(identifier), str(sender)))


def ask_agent(self, connection, setting_name):
    _identifier, agent = state['agents'][-1]

    def answered(secrets):
        told = secrets.get(setting_name, {}).get('secrets', {})
        state['answers'].append(['', {str(k): str(v) for k, v in told.items()}])

    def refused(error):
        state['answers'].append([error.get_dbus_name(), {}])

    self.connection.call_async(agent, '/org/freedesktop/NetworkManager/SecretAgent',
                               'org.freedesktop.NetworkManager.SecretAgent', 'GetSecrets', 'a{sa{sv}}osasu',
                               (connection, dbus.ObjectPath('/'), setting_name, dbus.Array([], signature='s'),
                                dbus.UInt32(0)), answered, refused, timeout=5)


def agent_answers(_self):
    return json.dumps(state['answers'])


def fail_if_asked(method):
    failure = state['fail'].get(method)
    if failure:
        message = failure[1] if isinstance(failure[1], str) else failure[1][0] * failure[1][1]
        raise dbus.exceptions.DBusException(message, name=failure[0])


def without_secrets(settings):
    result = {}
    for name, setting in settings.items():
        result[name] = {}
        for key, value in setting.items():
            if key != 'secrets':
                result[name][key] = value
    return dbus.Dictionary(result, signature='sa{sv}')


def typed(settings):
    '''The settings as NetworkManager sends them: vpn.data and vpn.secrets as a{ss}, permissions as as.'''
    result = {}
    for name, setting in settings.items():
        result[name] = {}
        for key, value in setting.items():
            if name == 'vpn' and key in ('data', 'secrets'):
                value = dbus.Dictionary(value, signature='ss')
            if name == 'connection' and key == 'permissions':
                value = dbus.Array(value, signature='s')
            result[name][key] = value
    return result


def add_profile(settings):
    path = f'{SETTINGS_OBJ}/{state["next"]}'
    state['next'] += 1
    state['profiles'][path] = typed(settings)
    get_object(SETTINGS_OBJ).AddObject(path, CONNECTION_IFACE, {}, [
        ('GetSettings', '', SETTINGS_TYPE, get_settings),
        ('GetSecrets', 's', SETTINGS_TYPE, get_secrets),
        ('Update2', SETTINGS_TYPE + 'ua{sv}', 'a{sv}', update2),
    ])
    # As the daemon does, before its answer.
    get_object(SETTINGS_OBJ).EmitSignal(SETTINGS_IFACE, 'NewConnection', 'o', [dbus.ObjectPath(path)])
    return dbus.ObjectPath(path)


def get_settings(self):
    fail_if_asked('GetSettings')
    refusal = state['refuse'].get(state['profiles'][self.path].get('connection', {}).get('uuid'))
    if refusal:
        raise dbus.exceptions.DBusException(refusal[1], name=refusal[0])
    uuid = state['profiles'][self.path].get('connection', {}).get('uuid')
    left = state['restless'].get(uuid, 0)
    if left != 0:
        state['restless'][uuid] = left - 1
        self.EmitSignal(CONNECTION_IFACE, 'Updated', '', [])
    return without_secrets(state['profiles'][self.path])


def get_secrets(self, setting_name):
    fail_if_asked('GetSecrets')
    setting = state['profiles'][self.path].get(setting_name, {})
    secrets = setting.get('secrets', dbus.Dictionary({}, signature='ss'))
    return dbus.Dictionary({setting_name: {'secrets': secrets}}, signature='sa{sv}')


def update2(self, settings, _flags, _args):
    fail_if_asked('Update2')
    state['profiles'][self.path] = typed(settings)
    self.EmitSignal(CONNECTION_IFACE, 'Updated', '', [])
    return dbus.Dictionary({}, signature='sv')


def add_connection2(_self, settings, _flags, _args):
    fail_if_asked('AddConnection2')
    return (add_profile(settings), dbus.Dictionary({}, signature='sv'))


def list_connections(_self):
    fail_if_asked('ListConnections')
    return dbus.Array(list(state['profiles'].keys()), signature='o')


def get_connection_by_uuid(_self, uuid):
    fail_if_asked('GetConnectionByUuid')
    for path, settings in state['profiles'].items():
        if settings.get('connection', {}).get('uuid') == uuid:
            return dbus.ObjectPath(path)
    raise dbus.exceptions.DBusException('No connection with the UUID was found.',
                                        name='org.freedesktop.NetworkManager.Settings.InvalidConnection')


def active_connections():
    return get_object(MAIN_OBJ).Get(MAIN_IFACE, 'ActiveConnections')


def activate_connection(self, connection, _device, _specific_object):
    fail_if_asked('ActivateConnection')
    if connection not in state['profiles']:
        raise dbus.exceptions.DBusException('Connection not found.',
                                            name='org.freedesktop.NetworkManager.UnknownConnection')
    path = f'{MAIN_OBJ}/ActiveConnection/{state["next_active"]}'
    state['next_active'] += 1
    settings = state['profiles'][connection]
    self.AddObject(path, ACTIVE_IFACE, {
        'Connection': dbus.ObjectPath(connection),
        'Uuid': dbus.String(settings.get('connection', {}).get('uuid', '')),
        'State': dbus.UInt32(2),  # activated
        'Vpn': dbus.Boolean(settings.get('connection', {}).get('type', '') == 'vpn'),
    }, [])
    get_object(path).AddProperty('org.freedesktop.NetworkManager.VPN.Connection', 'VpnState', dbus.UInt32(5))
    actives = list(active_connections()) + [dbus.ObjectPath(path)]
    self.Set(MAIN_IFACE, 'ActiveConnections', dbus.Array(actives, signature='o'))
    return dbus.ObjectPath(path)


def deactivate_connection(self, active):
    fail_if_asked('DeactivateConnection')
    actives = list(active_connections())
    if active not in actives:
        raise dbus.exceptions.DBusException('The connection was not active.',
                                            name='org.freedesktop.NetworkManager.ConnectionNotActive')
    # As the daemon does: its end first, then the list without it.
    get_object(active).EmitSignal(ACTIVE_IFACE, 'StateChanged', 'uu', [dbus.UInt32(4), dbus.UInt32(2)])
    actives.remove(active)
    self.Set(MAIN_IFACE, 'ActiveConnections', dbus.Array(actives, signature='o'))
    self.RemoveObject(active)


def load(mock, parameters):
    state['fail'] = parameters.get('fail', {})
    state['refuse'] = parameters.get('refuse', {})
    state['restless'] = parameters.get('restless', {})
    mock.AddProperties(MAIN_IFACE, {'ActiveConnections': dbus.Array(parameters.get('gone', []), signature='o'),
                                    'Version': '1.42.4'})
    mock.AddMethods(MAIN_IFACE, [
        ('ActivateConnection', 'ooo', 'o', activate_connection),
        ('DeactivateConnection', 'o', '', deactivate_connection),
        ('AskAgent', SETTINGS_TYPE + 's', '', ask_agent),
        ('AgentAnswers', '', 's', agent_answers),
    ])
    state['agent_manager'] = AgentManager(mock.connection, AGENT_MANAGER_OBJ)
    mock.AddObject(SETTINGS_OBJ, SETTINGS_IFACE, {}, [
        ('AddConnection2', SETTINGS_TYPE + 'ua{sv}', 'oa{sv}', add_connection2),
        ('ListConnections', '', 'ao', list_connections),
        ('GetConnectionByUuid', 's', 'o', get_connection_by_uuid),
    ])
    for settings in parameters.get('connections', []):
        add_profile(settings)
