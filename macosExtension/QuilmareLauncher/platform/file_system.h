// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/error.h"

namespace quilmare {

// Whether what `path` names, a symbolic link judged by its target, is a
// directory; an error when nothing is there (its system code ENOENT) or it
// cannot be looked at.
Result<bool> isDirectory(const std::string& path);

// Creates the directory `path` and any missing parent, each with `mode` less
// the file-creation mask (which can only take bits away, so 0700 stays
// private). One that exists already is success and keeps its mode.
Status createDirectory(const std::string& path, unsigned mode = 0700);

// Whether a symbolic link as the last component of a path is followed or is
// an error.
enum class Links { follow, refuse };

// The descriptor of the regular file `name` in the directory of descriptor
// `directory` (AT_FDCWD: `name` is a path), opened with `flags` (O_RDONLY,
// O_RDWR | O_CREAT, O_PATH, …; `mode` for a new one), never blocking in the open
// itself and close-on-exec. A FIFO, device, directory or socket there is the
// error "<shownPath>: not a regular file", a link refused is
// "<shownPath>: a symbolic link"; a missing file gives an error whose system
// code is ENOENT.
Result<Descriptor> openRegularFileAt(int directory, const std::string& name, const std::string& shownPath, int flags,
                                     Links links, unsigned mode = 0600);

// All the bytes of the regular file at `path`, opened as openRegularFileAt
// opens it, when there are no more than `limit`: a larger file, or one that
// grows beyond `limit` while it is read, is the error
// "<path>: larger than <limit> bytes".
Result<std::string> readRegularFile(const std::string& path, std::size_t limit, Links links = Links::follow);

// The same for `name` in the directory of descriptor `directory`; errors
// name `shownPath`.
Result<std::string> readRegularFileAt(int directory, const std::string& name, const std::string& shownPath,
                                      std::size_t limit, Links links);

// Which file a path names, to tell later whether it still names the same one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Which content of which file: its identity and what each write of it changes.
struct FileVersion {
  FileIdentity identity;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

// A regular file as it was read: its bytes and their version, and its
// descriptor, which keeps the file from being freed, so that no other file
// can take its identity while it is held.
struct ReadFile {
  Descriptor file;
  FileVersion version;
  std::string bytes;
};

// Reads `name` in the directory of descriptor `directory` as
// readRegularFileAt does, keeping the file.
Result<ReadFile> readRegularFileKeptAt(int directory, const std::string& name, const std::string& shownPath,
                                       std::size_t limit, Links links);

// The version of what `name` in the directory of descriptor `directory`
// names, a link not followed; an error whose system code is ENOENT when
// nothing does. Errors name `shownPath`.
Result<FileVersion> fileVersionAt(int directory, const std::string& name, const std::string& shownPath);

// A descriptor of the directory `name` in the directory of descriptor
// `directory` (AT_FDCWD: `name` is a path), close-on-exec, that lists it and
// makes changes in it durable. A symbolic link there is never followed: the
// error "<shownPath>: a symbolic link". With a `createMode` a missing one is
// made with it (less the file-creation mask); without, a missing one gives an
// error whose system code is ENOENT.
Result<Descriptor> openOwnDirectoryAt(int directory, const std::string& name, const std::string& shownPath,
                                      std::optional<unsigned> createMode);

// The names in the directory `name` of descriptor `directory` (AT_FDCWD:
// `name` is a path), "." and ".." left out; none when it cannot be listed.
std::vector<std::string> directoryEntries(int directory, const std::string& name);

// Removes the file at `path`, not following a symbolic link.
Status removeFile(const std::string& path);

// Removes the file `name` in the directory of descriptor `directory`, not
// following a symbolic link; errors name `shownPath`.
Status removeFileAt(int directory, const std::string& name, const std::string& shownPath);

// Whether anything, a symbolic link included, is named `name` in the
// directory of descriptor `directory`.
bool existsAt(int directory, const std::string& name);


// The identity of the file at `path` itself (a link is not followed).
Result<FileIdentity> fileIdentity(const std::string& path);

}  // namespace quilmare
