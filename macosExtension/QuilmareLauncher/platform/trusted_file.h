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
  // The path it was opened by, as errors name it and as it is run.
  std::string path;
};

// What a trusted file is opened for: its bytes, or only to be run by its
// path, which asks for no read permission (the descriptor is then an O_PATH
// one).
enum class TrustedUse { read, run };

// Opens `relativePath` (plain names joined by "/") below the directory
// `trustedDirectory`. Each step opens the next name in the directory checked
// before, so that no link and no other file can be put in between, and the
// file and each directory on the way (`trustedDirectory` itself included)
// must be owned by root or this process's effective user and writable by no
// one else (neither group nor others may write), as sudo and OpenSSH judge
// the files they trust; the file must be a regular one, and to be run, one
// that the effective user may execute. When the file's name is a symbolic
// link, what it finally leads to is judged instead, by the same rule, with
// every directory the link's road takes from "/" on (each link of a chain, a
// relative one from where it lies); only there a directory that others may
// write is trusted when it is sticky, as nobody else can then replace what
// it holds. So nobody else can change what the path leads to once it is
// judged: running it by its path runs what was judged. Otherwise an error
// naming the path at fault: "<path>: owned by another user (uid <uid>)",
// "<path>: writable by others (mode <mode>)", "<path>: not a plain file name"
// (up to a name of `relativePath` that isPlainFileName refuses), "<path>: not
// a regular file", "access(<path>): …" or the open's own ("open(<path>): No
// such file or directory", with ENOENT as its code; ELOOP past 40 links).
Result<TrustedFile> openTrustedFile(const std::string& trustedDirectory, std::string_view relativePath,
                                    TrustedUse use);

}  // namespace quilmare
