// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quilmare::test {

// A D-Bus object path, apart from a string as on the bus.
struct ObjectPath {
  std::string path;
  bool operator==(const ObjectPath&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const ObjectPath& path) { return out << path.path; }

class BusValue;

// The D-Bus signature of the type T is read as.
template <class T>
struct Signature;
template <>
struct Signature<bool> {
  static std::string of() { return "b"; }
};
template <>
struct Signature<std::uint8_t> {
  static std::string of() { return "y"; }
};
template <>
struct Signature<std::int16_t> {
  static std::string of() { return "n"; }
};
template <>
struct Signature<std::uint16_t> {
  static std::string of() { return "q"; }
};
template <>
struct Signature<std::int32_t> {
  static std::string of() { return "i"; }
};
template <>
struct Signature<std::uint32_t> {
  static std::string of() { return "u"; }
};
template <>
struct Signature<std::int64_t> {
  static std::string of() { return "x"; }
};
template <>
struct Signature<std::uint64_t> {
  static std::string of() { return "t"; }
};
template <>
struct Signature<double> {
  static std::string of() { return "d"; }
};
template <>
struct Signature<std::string> {
  static std::string of() { return "s"; }
};
template <>
struct Signature<ObjectPath> {
  static std::string of() { return "o"; }
};
template <>
struct Signature<BusValue> {
  static std::string of() { return "v"; }
};
template <class E>
struct Signature<std::vector<E>> {
  static std::string of() { return "a" + Signature<E>::of(); }
};
template <class K, class V>
struct Signature<std::map<K, V>> {
  static std::string of() { return "a{" + Signature<K>::of() + Signature<V>::of() + "}"; }
};

// A value read off a D-Bus message, with the type it was sent as: what a
// test looks at in what the launcher sent or NetworkManager holds.
class BusValue {
 public:
  // The complete value next in `message`; throws when it cannot be read.
  static BusValue read(sd_bus_message* message);

  const std::string& type() const { return type_; }
  // An array's elements, a structure's members, a dictionary entry's key and
  // value, or what a variant holds; nothing of a basic value.
  const std::vector<BusValue>& items() const { return items_; }

  // The value as a T, which must be of the type it was sent as (a BusValue
  // for a variant, which gives what the variant holds); throws otherwise.
  template <class T>
  T get() const {
    if (type_ != Signature<T>::of()) {
      throw std::runtime_error("a D-Bus value of type " + type_ + " read as " + Signature<T>::of());
    }
    if constexpr (std::is_same_v<T, BusValue>) {
      return items_.at(0);
    } else if constexpr (IsVector<T>::value) {
      T values;
      for (const BusValue& item : items_) values.push_back(item.get<typename T::value_type>());
      return values;
    } else if constexpr (IsMap<T>::value) {
      T entries;
      for (const BusValue& entry : items_) {
        entries.emplace(entry.items_.at(0).get<typename T::key_type>(),
                        entry.items_.at(1).get<typename T::mapped_type>());
      }
      return entries;
    } else if constexpr (std::is_same_v<T, bool>) {
      return std::get<std::int64_t>(basic_) != 0;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return static_cast<T>(std::get<std::int64_t>(basic_));
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(std::get<std::uint64_t>(basic_));
    } else if constexpr (std::is_same_v<T, ObjectPath>) {
      return ObjectPath{std::get<std::string>(basic_)};
    } else {
      return std::get<T>(basic_);
    }
  }

 private:
  template <class T>
  struct IsVector : std::false_type {};
  template <class E>
  struct IsVector<std::vector<E>> : std::true_type {};
  template <class T>
  struct IsMap : std::false_type {};
  template <class K, class V>
  struct IsMap<std::map<K, V>> : std::true_type {};

  std::string type_;
  std::variant<std::int64_t, std::uint64_t, double, std::string> basic_;
  std::vector<BusValue> items_;
};

}  // namespace quilmare::test
