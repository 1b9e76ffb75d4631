// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "test_support.h"

namespace quilmare::test {

// HOME set to a fresh directory for the scope, and put back afterwards.
class TemporaryHome {
 public:
  TemporaryHome() {
    if (const char* home = std::getenv("HOME")) saved_ = home;
    setenv("HOME", dir_.path().c_str(), 1);
  }
  ~TemporaryHome() {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const fs::path& path() const { return dir_.path(); }
  fs::path settingsFile() const { return test::settingsFile(path()); }
  // Writes `text` as the tunnel settings file, making its directory first.
  void writeSettings(const std::string& text) const {
    fs::create_directories(dataDirectory(path()));
    writeText(settingsFile(), text);
  }

 private:
  TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace quilmare::test
