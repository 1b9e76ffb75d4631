// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

// A tun device of this process's own. The kernel removes it when its
// descriptor closes, so nothing of it outlives the process, whatever ends it.
class TunDevice {
 public:
  // Creates a tun device named after `pattern` (a "%d" in it takes the first
  // free number) and sets its link up. On failure, `error` says
  // "what(arg): system reason" and the device is not open.
  TunDevice(const std::string& pattern, std::string& error);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  bool open() const { return descriptor_ >= 0; }
  // The name the kernel gave the device; empty when it is not open.
  const std::string& name() const { return name_; }
  // Removes the device; closing twice is harmless.
  void close();

 private:
  int descriptor_ = -1;
  std::string name_;
};
