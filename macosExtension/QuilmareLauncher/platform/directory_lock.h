// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/error.h"

namespace quilmare {

// Takes an exclusive lock on the directory `path` itself, without waiting,
// and holds it until the process ends (the descriptor is close-on-exec, so no
// child keeps it). An error whose system code is EWOULDBLOCK when another
// process holds it.
Status lockDirectoryForLife(const std::string& path);

// Takes an exclusive lock on the open file of descriptor `fd`, waiting until
// no other holds it; it is held until that open file is closed. Errors name
// `shownPath`.
Status lockExclusively(int fd, const std::string& shownPath);

}  // namespace quilmare
