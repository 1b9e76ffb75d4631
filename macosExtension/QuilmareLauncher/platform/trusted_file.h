// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/error.h"

namespace quilmare {

// A file beside the launcher that runs with its rights (its child, a
// provider, a module), opened once, so that what was checked is what is used.
struct TrustedFile {
  Descriptor descriptor;
  // The path it was opened by, as errors name it.
  std::string path;
};

// What a trusted file is opened for: its bytes, or only to be run, which
// asks for no read permission (the descriptor is then an O_PATH one, which
// execveat runs).
enum class TrustedUse { read, run };

// Opens `relativePath` (plain names joined by "/") below the directory
// `trustedDirectory`. Each step opens the next name in the directory checked
// before, so that no link and no other file can be put in between, and the
// file and each directory on the way (`trustedDirectory` itself included)
// must be owned by root or this process's effective user and writable by no
// one else (neither group nor others may write), as sudo and OpenSSH judge
// the files they trust; the file must be a regular one, not a symbolic link,
// and to be run, one that the effective user may execute. Otherwise an error
// naming the path at fault: "<path>: owned by another user (uid <uid>)",
// "<path>: writable by others (mode <mode>)", "<path>: a symbolic link",
// "<path>: not a regular file", "access(<path>): …" or the open's own
// ("open(<path>): No such file or directory", with ENOENT as its code).
Result<TrustedFile> openTrustedFile(const std::string& trustedDirectory, std::string_view relativePath,
                                    TrustedUse use);

}  // namespace quilmare
