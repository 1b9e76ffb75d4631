// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quilmare {

// Replaces the file `name` in the directory of descriptor `directory` with one
// (mode 0600 less the file-creation mask) that holds `bytes`, so that a reader
// sees the old content or the new, whole, and a crash leaves one of them. The
// new file is written unnamed where the file system allows it (O_TMPFILE),
// flushed to disk, and only then named, as "<name>.tmp-XXXXXX" for the moment
// of a rename over `name`; elsewhere it is written under that name. A link
// at `name` is replaced, never followed. On failure `name` is as it was and
// nothing is left behind; a crash may leave a "<name>.tmp-" file, which the
// directory's owner removes. Errors name `shownPath`, the path of `name`.
Status replaceFileAtomicallyAt(int directory, const std::string& name, const std::string& shownPath,
                               std::string_view bytes);

// What the temporary files of `name` start with.
std::string temporaryFilePrefix(const std::string& name);

}  // namespace quilmare
