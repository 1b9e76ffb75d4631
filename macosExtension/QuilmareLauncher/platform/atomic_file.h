#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace quilmare {

// Replaces the file at `path` with one (mode 0600) that holds `bytes`: written
// to a new file in the same directory, flushed to disk, then renamed over
// `path`, so that a reader sees the old content or the new, whole, and a crash
// leaves one of them. On failure `path` is as it was and nothing is left
// behind.
Status replaceFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace quilmare
