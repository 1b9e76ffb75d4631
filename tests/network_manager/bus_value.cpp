// SPDX-License-Identifier: Apache-2.0
#include "network_manager/bus_value.h"

#include <cstring>

namespace quilmare::test {

namespace {

// Reads the next complete value of a D-Bus message into a tree, depth first: read() peeks at the
// type, then calls itself for what a container holds, or reads one basic value and widens it into
// the variant that get() looks in. The sd-bus results go through check(), which throws on a
// negative errno and hands back the rest, since zero and positive mean different things to read().
// The message's read position moves on with each value.
int check(int done) {
  if (done < 0) throw std::runtime_error(std::string("reading a D-Bus value: ") + std::strerror(-done));
  return done;
}

}  // namespace

BusValue BusValue::read(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  if (check(sd_bus_message_peek_type(message, &type, &contents)) == 0) {
    throw std::runtime_error("reading a D-Bus value: there is none left");
  }
  BusValue value;
  if (type == 'a' || type == 'v' || type == 'r' || type == 'e') {
    const std::string inside(contents);
    // For a{sv} sd-bus gives the contents as {sv}, and for the entry inside as sv; the brackets
    // are put back so that type_ equals what Signature<T>::of() builds. A variant stays "v": the
    // type it carries is that of its one item.
    value.type_ = type == 'a'   ? "a" + inside
                  : type == 'v' ? "v"
                  : type == 'r' ? "(" + inside + ")"
                                : "{" + inside + "}";
    check(sd_bus_message_enter_container(message, type, contents));
    while (check(sd_bus_message_at_end(message, 0)) == 0) value.items_.push_back(read(message));
    check(sd_bus_message_exit_container(message));
    return value;
  }
  value.type_ = std::string(1, type);
  union {
    std::uint8_t byte;
    int flag;
    std::int16_t int16;
    std::uint16_t uint16;
    std::int32_t int32;
    std::uint32_t uint32;
    std::int64_t int64;
    std::uint64_t uint64;
    double real;
    const char* text;
  } basic{};
  check(sd_bus_message_read_basic(message, type, &basic));
  switch (type) {
    case 'y':
      value.basic_ = std::uint64_t{basic.byte};
      break;
    // sd-bus writes a boolean as a whole int, not as a C++ bool.
    case 'b':
      value.basic_ = std::int64_t{basic.flag};
      break;
    case 'n':
      value.basic_ = std::int64_t{basic.int16};
      break;
    case 'q':
      value.basic_ = std::uint64_t{basic.uint16};
      break;
    case 'i':
      value.basic_ = std::int64_t{basic.int32};
      break;
    case 'u':
      value.basic_ = std::uint64_t{basic.uint32};
      break;
    case 'x':
      value.basic_ = basic.int64;
      break;
    case 't':
      value.basic_ = basic.uint64;
      break;
    case 'd':
      value.basic_ = basic.real;
      break;
    case 'h':
      value.basic_ = std::int64_t{basic.flag};
      break;
    default:
      value.basic_ = std::string(basic.text);
      break;  // s, o, g
  }
  return value;
}

}  // namespace quilmare::test
