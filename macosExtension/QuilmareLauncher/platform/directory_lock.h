#pragma once

#include <string>

#include "platform/error.h"

namespace quilmare {

// Takes an exclusive lock on the directory `path` itself, without waiting,
// and holds it until the process ends (the descriptor is close-on-exec, so no
// child keeps it). An error whose system code is EWOULDBLOCK when another
// process holds it.
Status lockDirectoryForLife(const std::string& path);

}  // namespace quilmare
