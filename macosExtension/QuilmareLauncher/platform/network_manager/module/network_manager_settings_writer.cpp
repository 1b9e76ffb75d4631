// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/module/network_manager_settings_writer.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace quilmare {

namespace {

// Appends the entry {key: variant} of the value that `append` appends as `signature`.
template <class Append>
int appendEntry(sd_bus_message* message, const char* key, const char* signature, Append&& append) {
  int done = sd_bus_message_open_container(message, 'e', "sv");
  if (done >= 0) done = sd_bus_message_append_basic(message, 's', key);
  if (done >= 0) done = sd_bus_message_open_container(message, 'v', signature);
  if (done >= 0) done = append();
  if (done >= 0) done = sd_bus_message_close_container(message);
  if (done >= 0) done = sd_bus_message_close_container(message);
  return done;
}

int appendText(sd_bus_message* message, const char* key, const std::string& value) {
  return appendEntry(message, key, "s", [&] { return sd_bus_message_append_basic(message, 's', value.c_str()); });
}

int appendFlag(sd_bus_message* message, const char* key, bool value) {
  const int flag = value ? 1 : 0;
  return appendEntry(message, key, "b", [&] { return sd_bus_message_append_basic(message, 'b', &flag); });
}

int appendTexts(sd_bus_message* message, const char* key, const std::vector<std::string>& values) {
  return appendEntry(message, key, "as", [&] {
    int done = sd_bus_message_open_container(message, 'a', "s");
    for (const std::string& value : values) {
      if (done >= 0) done = sd_bus_message_append_basic(message, 's', value.c_str());
    }
    return done < 0 ? done : sd_bus_message_close_container(message);
  });
}

int appendStrings(sd_bus_message* message, const char* key, const std::map<std::string, std::string>& values) {
  return appendEntry(message, key, "a{ss}", [&] {
    int done = sd_bus_message_open_container(message, 'a', "{ss}");
    for (const auto& [name, value] : values) {
      if (done >= 0) done = sd_bus_message_append(message, "{ss}", name.c_str(), value.c_str());
    }
    return done < 0 ? done : sd_bus_message_close_container(message);
  });
}

enum class Setting { connection, vpn, other };

Setting settingOf(std::string_view name) {
  if (name == "connection") return Setting::connection;
  if (name == "vpn") return Setting::vpn;
  return Setting::other;
}

// Whether an update sends `connection`'s value of `key` in `setting`.
bool isOurs(Setting setting, std::string_view key) {
  if (setting == Setting::connection) return key == "id" || key == "permissions";
  if (setting == Setting::vpn) return key == "service-type" || key == "data" || key == "secrets";
  return false;
}

// The keys of `setting` that an update takes from `connection`; on adding,
// also those it is made with.
int appendOurs(sd_bus_message* message, Setting setting, const NetworkManagerConnection& connection, bool adding) {
  int done = 0;
  if (setting == Setting::connection) {
    done = appendText(message, "id", connection.id);
    if (done >= 0 && adding) done = appendText(message, "uuid", connection.uuid);
    if (done >= 0 && adding) done = appendText(message, "type", connection.type);
    if (done >= 0 && adding) done = appendFlag(message, "autoconnect", connection.autoconnect);
    if (done >= 0) done = appendTexts(message, "permissions", connection.permissions);
  } else if (setting == Setting::vpn) {
    done = appendText(message, "service-type", connection.serviceType);
    if (done >= 0) done = appendStrings(message, "data", connection.data);
    if (done >= 0) done = appendStrings(message, "secrets", connection.secrets);
  }
  return done;
}

int appendSetting(sd_bus_message* message, Setting setting, const NetworkManagerConnection& connection, bool adding) {
  int done = sd_bus_message_open_container(message, 'e', "sa{sv}");
  if (done >= 0)
    done = sd_bus_message_append_basic(message, 's', setting == Setting::connection ? "connection" : "vpn");
  if (done >= 0) done = sd_bus_message_open_container(message, 'a', "{sv}");
  if (done >= 0) done = appendOurs(message, setting, connection, adding);
  if (done >= 0) done = sd_bus_message_close_container(message);
  if (done >= 0) done = sd_bus_message_close_container(message);
  return done;
}

// Copies the stored setting's entries, which `stored` is inside, but ours
// and any key given again.
int copyEntries(sd_bus_message* message, sd_bus_message* stored, Setting setting) {
  std::set<std::string, std::less<>> keys;
  int done = 0;
  while ((done = sd_bus_message_enter_container(stored, 'e', "sv")) > 0) {
    const char* key = nullptr;
    done = sd_bus_message_read_basic(stored, 's', &key);
    if (done == 0) done = -EBADMSG;
    if (done < 0) return done;
    if (isOurs(setting, key) || !keys.emplace(key).second) {
      done = sd_bus_message_skip(stored, "v");
    } else {
      done = sd_bus_message_open_container(message, 'e', "sv");
      if (done >= 0) done = sd_bus_message_append_basic(message, 's', key);
      if (done >= 0) done = sd_bus_message_copy(message, stored, 0);
      if (done >= 0) done = sd_bus_message_close_container(message);
    }
    if (done >= 0) done = sd_bus_message_exit_container(stored);
    if (done < 0) return done;
  }
  return done;
}

}  // namespace

int appendConnectionSettings(sd_bus_message* message, const NetworkManagerConnection& connection) {
  int done = sd_bus_message_open_container(message, 'a', "{sa{sv}}");
  if (done >= 0) done = appendSetting(message, Setting::connection, connection, true);
  if (done >= 0) done = appendSetting(message, Setting::vpn, connection, true);
  return done < 0 ? done : sd_bus_message_close_container(message);
}

int appendUpdatedSettings(sd_bus_message* message, sd_bus_message* stored, const NetworkManagerConnection& connection) {
  int done = sd_bus_message_rewind(stored, 1);
  if (done >= 0 && sd_bus_message_has_signature(stored, "a{sa{sv}}") <= 0) done = -EBADMSG;
  if (done >= 0) done = sd_bus_message_enter_container(stored, 'a', "{sa{sv}}");
  if (done >= 0) done = sd_bus_message_open_container(message, 'a', "{sa{sv}}");
  std::set<std::string, std::less<>> settings;
  while (done >= 0 && (done = sd_bus_message_enter_container(stored, 'e', "sa{sv}")) > 0) {
    const char* name = nullptr;
    done = sd_bus_message_read_basic(stored, 's', &name);
    if (done == 0) done = -EBADMSG;
    if (done < 0) break;
    if (!settings.emplace(name).second) {
      done = sd_bus_message_skip(stored, "a{sv}");
    } else {
      const Setting setting = settingOf(name);
      done = sd_bus_message_open_container(message, 'e', "sa{sv}");
      if (done >= 0) done = sd_bus_message_append_basic(message, 's', name);
      if (done >= 0) done = sd_bus_message_open_container(message, 'a', "{sv}");
      if (done >= 0) done = sd_bus_message_enter_container(stored, 'a', "{sv}");
      if (done >= 0) done = copyEntries(message, stored, setting);
      if (done >= 0) done = sd_bus_message_exit_container(stored);
      if (done >= 0) done = appendOurs(message, setting, connection, false);
      if (done >= 0) done = sd_bus_message_close_container(message);
      if (done >= 0) done = sd_bus_message_close_container(message);
    }
    if (done >= 0) done = sd_bus_message_exit_container(stored);
  }
  if (done >= 0) done = sd_bus_message_exit_container(stored);
  for (const Setting setting : {Setting::connection, Setting::vpn}) {
    const char* name = setting == Setting::connection ? "connection" : "vpn";
    if (done >= 0 && settings.count(name) == 0) done = appendSetting(message, setting, connection, false);
  }
  return done < 0 ? done : sd_bus_message_close_container(message);
}

}  // namespace quilmare
