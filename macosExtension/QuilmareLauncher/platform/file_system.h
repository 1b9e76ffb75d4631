#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace quilmare {

// The current user's home directory, without a trailing "/": $HOME when it is
// set and absolute, else the user database's entry. Asked anew on each call.
std::string homeDirectory();

// Whether anything exists at `path`, a symbolic link judged by its target;
// `isDirectory` tells whether that is a directory.
bool fileExists(const std::string& path, bool& isDirectory);

// Creates the directory `path` and any missing parent, with `mode` less the
// file-creation mask. One that exists already is success and keeps its mode.
Status createDirectory(const std::string& path, unsigned mode = 0777);

// All the bytes of the file at `path`; a missing file gives an error whose
// system code is ENOENT.
Result<std::string> readFile(const std::string& path);

// Removes the file at `path`, not following a symbolic link.
Status removeFile(const std::string& path);

// Which file a path names, to tell later whether it still names the same one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` itself (a link is not followed).
Result<FileIdentity> fileIdentity(const std::string& path);

}  // namespace quilmare
