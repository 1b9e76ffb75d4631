// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_reply_reader.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace quilmare {

namespace {

using Strings = std::map<std::string, std::string>;

// sd-bus's readers give 0 where the container being read has ended: where a
// value is due, that is a message cut short.
int due(int read) { return read == 0 ? -EBADMSG : read; }

// sd-bus is asked for the complete signature, so the text tells the types of the whole message
// wherever the reading stands. The types inside a variant are not part of it: a "v" holding "i" is
// reported as "v", which is why the property readers pass "v holding u" as `expected`.
Error wrongTypes(sd_bus_message* message, std::string_view expected) {
  const char* found = sd_bus_message_get_signature(message, 1);
  return Error("the arguments are of types \"" + std::string(found != nullptr ? found : "") + "\", not \"" +
               std::string(expected) + "\"");
}

// `read` is a negative errno as sd-bus returns it, and strerror needs it positive: -EBADMSG is
// turned into EBADMSG first.
Error unreadable(int read) { return Error("the arguments cannot be read: " + std::string(std::strerror(-read))); }

// From the start of `message`, which must have exactly the arguments of `signature`.
Status begin(sd_bus_message* message, const char* signature) {
  // The 1 rewinds to the start of the message instead of the start of the container being read, so
  // a message read before, even one left halfway in a container by an error, can be read again.
  if (const int rewound = sd_bus_message_rewind(message, 1); rewound < 0) return unreadable(rewound);
  // The whole signature is compared: "a{sa{sv}}s" is refused where "a{sa{sv}}" is due. The readers
  // rely on this and don't check for arguments that follow.
  if (sd_bus_message_has_signature(message, signature) <= 0) return wrongTypes(message, signature);
  return {};
}

// What was read, or why it could not be: `read` (what sd-bus gave last) is
// had before `value` is moved from.
template <class T>
Result<T> finish(int read, T value) {
  // Zero and positive results both mean success, as sd-bus and `leave` may end on either. On an
  // error, what was gathered so far is dropped with `value`, so no caller sees half a reply.
  if (read < 0) return unreadable(read);
  return value;
}

// Gives 0, not an error, at the end of the enclosing array. The loops over entries end on that 0;
// a container that must be there is entered through `due`.
int enter(sd_bus_message* message, char type, const char* contents) {
  return sd_bus_message_enter_container(message, type, contents);
}
// sd-bus refuses to leave a container with unread members, so whatever was entered must first be
// read or skipped to its end.
int leave(sd_bus_message* message) { return sd_bus_message_exit_container(message); }
int skipVariant(sd_bus_message* message) { return sd_bus_message_skip(message, "v"); }

// sd-bus lends a pointer into the message; the text is copied, so the result outlives the message.
// At the end of an array this gives 0 and leaves `value` as it was, which readTexts uses to stop.
int readText(sd_bus_message* message, char type, std::string& value) {
  const char* text = nullptr;
  const int read = sd_bus_message_read_basic(message, type, &text);
  if (read > 0) value = text;
  return read;
}

// The overloads are chosen by the C++ type of the destination, and each reads one fixed D-Bus
// type. The signature handed to readVariant must therefore fit the destination: "s" with a
// std::string, "b" with a bool, "as" with a vector.
int readValue(sd_bus_message* message, std::string& value) { return due(readText(message, 's', value)); }

int readValue(sd_bus_message* message, bool& value) {
  // sd-bus writes a 'b' as an int, so it needs an int to write to: a bool's address would have it
  // write past the bool.
  int flag = 0;
  const int read = due(sd_bus_message_read_basic(message, 'b', &flag));
  if (read > 0) value = flag != 0;
  return read;
}

int readValue(sd_bus_message* message, std::uint32_t& value) {
  return due(sd_bus_message_read_basic(message, 'u', &value));
}

// An array of texts of `type`: 's' or 'o'.
int readTexts(sd_bus_message* message, char type, std::vector<std::string>& values) {
  // sd-bus takes the contents of a container as a terminated string, so the single type character
  // gets its own '\0'.
  const char element[] = {type, '\0'};
  int read = due(enter(message, 'a', element));
  if (read < 0) return read;
  values.clear();
  // `value` is moved from in each round; that is fine because readText assigns it anew before it
  // is used again. Order and duplicates are kept as sent.
  for (std::string value; (read = readText(message, type, value)) > 0;) values.push_back(std::move(value));
  return read < 0 ? read : leave(message);
}

int readValue(sd_bus_message* message, std::vector<std::string>& values) { return readTexts(message, 's', values); }

int readValue(sd_bus_message* message, Strings& values) {
  int read = due(enter(message, 'a', "{ss}"));
  if (read < 0) return read;
  values.clear();
  while ((read = enter(message, 'e', "ss")) > 0) {
    std::string key;
    std::string value;
    if ((read = readValue(message, key)) < 0 || (read = readValue(message, value)) < 0) return read;
    // emplace leaves a key that is already there, so of an entry given twice the first counts:
    // "port" → "1" followed by "port" → "2" stays "1".
    values.emplace(std::move(key), std::move(value));
    if ((read = leave(message)) < 0) return read;
  }
  return read < 0 ? read : leave(message);
}

// The variant next, read by `read` when it holds `signature`, else read past.
template <class Read>
int readVariant(sd_bus_message* message, const char* signature, Read&& read) {
  const char* contents = nullptr;
  // For a variant, `contents` is the signature of the value inside, known before the variant is
  // entered.
  int done = due(sd_bus_message_peek_type(message, nullptr, &contents));
  if (done < 0) return done;
  // Another type is no error: the variant is skipped, `read` is not called and the destination
  // keeps its default. A caller that must tell this case apart has to notice that `read` never
  // ran.
  if (contents == nullptr || std::strcmp(contents, signature) != 0) return skipVariant(message);
  // `read` has to take the value completely, or the `leave` below fails.
  if ((done = due(enter(message, 'v', signature))) < 0 || (done = read()) < 0) return done;
  return leave(message);
}

// Of each key, the first counts: `taken` has a bit for each key read.
struct Fields {
  sd_bus_message* message;
  unsigned taken = 0;

  template <class T>
  int read(unsigned bit, const char* signature, T& value) {
    // With bit 1u << 0, the first "id" finds `taken` 0, sets it to 1 and is read; a second finds 1
    // & 1 and is skipped. Bits must differ between the keys that share one Fields, and a Fields
    // serves a single reading.
    if ((taken & bit) != 0) return skipVariant(message);
    // Marked before the type is looked at: a first value of the wrong type still counts as the
    // first, and a later one of the right type is not taken in its place.
    taken |= bit;
    return readVariant(message, signature, [&] { return readValue(message, value); });
  }
};

// Handed to `take` with the key, as the same key name may occur in both settings.
enum class Setting { connection, vpn };

// Reads an a{sa{sv}} of settings, handing `take` each key of the first
// "connection" and of the first "vpn" setting with its variant next, which
// `take` reads or reads past. Every other setting is read past whole: a
// listing reads a few keys of each profile's settings, and decoding the rest
// cost about three times the round trip per profile.
template <class Take>
int readSettings(sd_bus_message* message, Take&& take) {
  int read = due(enter(message, 'a', "{sa{sv}}"));
  if (read < 0) return read;
  bool connectionSeen = false;
  bool vpnSeen = false;
  while ((read = enter(message, 'e', "sa{sv}")) > 0) {
    // Borrowed from the message, not copied, as is `key` below: valid while the message lives.
    const char* name = nullptr;
    if ((read = due(sd_bus_message_read_basic(message, 's', &name))) < 0) return read;
    // Worked out from the flags before they are updated, so a second "connection" gives false here
    // and is skipped whole below.
    const bool isConnection = !connectionSeen && std::strcmp(name, "connection") == 0;
    const bool isVpn = !vpnSeen && std::strcmp(name, "vpn") == 0;
    connectionSeen = connectionSeen || isConnection;
    vpnSeen = vpnSeen || isVpn;
    if (!isConnection && !isVpn) {
      read = sd_bus_message_skip(message, "a{sv}");
    } else if ((read = due(enter(message, 'a', "{sv}"))) >= 0) {
      const Setting setting = isConnection ? Setting::connection : Setting::vpn;
      while ((read = enter(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        // The order is that of the entry: key, variant, end of entry. `take` must consume exactly
        // the variant, or leaving the entry fails.
        if ((read = due(sd_bus_message_read_basic(message, 's', &key))) < 0 ||
            (read = take(setting, std::string_view(key))) < 0 || (read = leave(message)) < 0) {
          return read;
        }
      }
      if (read >= 0) read = leave(message);
    }
    // Both branches meet here, with the setting's dictionary consumed, to leave its entry before
    // the next is entered.
    if (read < 0 || (read = leave(message)) < 0) return read;
  }
  return read < 0 ? read : leave(message);
}

}  // namespace

Result<NetworkManagerConnection> readConnectionSettings(sd_bus_message* message) {
  if (Status begun = begin(message, "a{sa{sv}}"); !begun) return begun.error();
  NetworkManagerConnection connection;
  // Set before reading, because an absent key, or one of another type, leaves the field untouched.
  connection.autoconnect = true;
  Fields fields{message};
  const int read = readSettings(message, [&](Setting setting, std::string_view key) {
    if (setting == Setting::connection) {
      if (key == "id") return fields.read(1u << 0, "s", connection.id);
      if (key == "uuid") return fields.read(1u << 1, "s", connection.uuid);
      if (key == "type") return fields.read(1u << 2, "s", connection.type);
      if (key == "autoconnect") return fields.read(1u << 3, "b", connection.autoconnect);
      if (key == "permissions") return fields.read(1u << 4, "as", connection.permissions);
    } else {
      if (key == "service-type") return fields.read(1u << 5, "s", connection.serviceType);
      if (key == "data") return fields.read(1u << 6, "a{ss}", connection.data);
    }
    // Also reached by keys of "vpn" and "connection" that are not ours: their variants must still
    // be consumed.
    return skipVariant(message);
  });
  return finish(read, std::move(connection));
}

Result<Strings> readVpnSecrets(sd_bus_message* message) {
  if (Status begun = begin(message, "a{sa{sv}}"); !begun) return begun.error();
  Strings secrets;
  Fields fields{message};
  const int read = readSettings(message, [&](Setting setting, std::string_view key) {
    if (setting == Setting::vpn && key == "secrets") return fields.read(1u << 0, "a{ss}", secrets);
    return skipVariant(message);
  });
  return finish(read, std::move(secrets));
}

Result<std::string> readObjectPath(sd_bus_message* message, const char* signature) {
  if (Status begun = begin(message, signature); !begun) return begun.error();
  std::string path;
  // Arguments after the path, such as the "a{sv}" of "oa{sv}", are left unread: nothing was
  // entered at this level, so nothing has to be left.
  const int read = due(readText(message, 'o', path));
  return finish(read, std::move(path));
}

Result<std::vector<std::string>> readObjectPaths(sd_bus_message* message) {
  if (Status begun = begin(message, "ao"); !begun) return begun.error();
  std::vector<std::string> paths;
  const int read = readTexts(message, 'o', paths);
  return finish(read, std::move(paths));
}

Result<bool> readBoolean(sd_bus_message* message) {
  if (Status begun = begin(message, "b"); !begun) return begun.error();
  bool value = false;
  const int read = readValue(message, value);
  return finish(read, value);
}

Result<std::string> readString(sd_bus_message* message) {
  if (Status begun = begin(message, "s"); !begun) return begun.error();
  std::string value;
  const int read = readValue(message, value);
  return finish(read, std::move(value));
}

Result<std::uint32_t> readUint32Property(sd_bus_message* message) {
  if (Status begun = begin(message, "v"); !begun) return begun.error();
  // Empty means that the variant held another type. readVariant reports that as success, so `read`
  // alone could not tell it from a value.
  std::optional<std::uint32_t> value;
  const int read = readVariant(message, "u", [&] { return readValue(message, value.emplace()); });
  // Unlike a key in a dictionary, this value is the whole reply, so another type is an error
  // instead of an absent value.
  if (read >= 0 && !value) return wrongTypes(message, "v holding u");
  return finish(read, value.value_or(0));
}

Result<std::vector<std::string>> readObjectPathsProperty(sd_bus_message* message) {
  if (Status begun = begin(message, "v"); !begun) return begun.error();
  std::optional<std::vector<std::string>> paths;
  const int read = readVariant(message, "ao", [&] { return readTexts(message, 'o', paths.emplace()); });
  if (read >= 0 && !paths) return wrongTypes(message, "v holding ao");
  return finish(read, std::move(paths).value_or(std::vector<std::string>{}));
}

Result<NetworkManagerBus::ActiveConnection> readActiveConnection(sd_bus_message* message) {
  if (Status begun = begin(message, "a{sv}"); !begun) return begun.error();
  NetworkManagerBus::ActiveConnection active;
  Fields fields{message};
  int read = due(enter(message, 'a', "{sv}"));
  // A negative `read` from any step ends the loop and passes through to `finish`; 0 is the normal
  // end of the dictionary, which is then left.
  while (read >= 0 && (read = enter(message, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((read = due(sd_bus_message_read_basic(message, 's', &key))) < 0) break;
    const std::string_view name(key);
    if (name == "Uuid") {
      read = fields.read(1u << 0, "s", active.uuid);
    } else if (name == "State") {
      read = fields.read(1u << 1, "u", active.state);
    } else if (name == "Vpn") {
      read = fields.read(1u << 2, "b", active.vpn);
    } else {
      read = skipVariant(message);
    }
    if (read >= 0) read = leave(message);
  }
  if (read >= 0) read = leave(message);
  return finish(read, std::move(active));
}

Result<StateChange> readStateChange(sd_bus_message* message) {
  if (Status begun = begin(message, "uu"); !begun) return begun.error();
  StateChange change;
  int read = readValue(message, change.state);
  if (read >= 0) read = readValue(message, change.reason);
  return finish(read, change);
}

Result<std::string> readNewOwner(sd_bus_message* message) {
  if (Status begun = begin(message, "sss"); !begun) return begun.error();
  std::string name;
  std::string oldOwner;
  std::string newOwner;
  // sd-bus reads arguments in sequence, so the name and the old owner are read just to get to the
  // third.
  int read = readValue(message, name);
  if (read >= 0) read = readValue(message, oldOwner);
  if (read >= 0) read = readValue(message, newOwner);
  return finish(read, std::move(newOwner));
}

Result<ActiveConnectionsChange> readActiveConnectionsChange(sd_bus_message* message) {
  if (Status begun = begin(message, "sa{sv}as"); !begun) return begun.error();
  using Kind = ActiveConnectionsChange::Kind;
  ActiveConnectionsChange change;
  bool seen = false;
  int read = sd_bus_message_skip(message, "s");
  if (read >= 0) read = due(enter(message, 'a', "{sv}"));
  while (read >= 0 && (read = enter(message, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((read = due(sd_bus_message_read_basic(message, 's', &key))) < 0) break;
    if (seen || std::strcmp(key, "ActiveConnections") != 0) {
      read = skipVariant(message);
    } else {
      seen = true;
      // Set before the value is read: a variant of another type is skipped without running the
      // lambda, and `lost` stays. With an "ao", the lambda turns it into `listed`.
      change.kind = Kind::lost;
      read = readVariant(message, "ao", [&] {
        change.kind = Kind::listed;
        return readTexts(message, 'o', change.paths);
      });
    }
    if (read >= 0) read = leave(message);
  }
  if (read >= 0) read = leave(message);
  std::vector<std::string> invalidated;
  if (read >= 0) read = readTexts(message, 's', invalidated);
  // The invalidated names count when the dictionary said nothing of ActiveConnections; a list
  // given there is not overruled by them.
  if (read >= 0 && change.kind == Kind::none) {
    for (const std::string& name : invalidated) {
      if (name == "ActiveConnections") change.kind = Kind::lost;
    }
  }
  return finish(read, std::move(change));
}

}  // namespace quilmare
