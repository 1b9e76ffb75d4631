// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "platform/process_info.h"

namespace quilmare {

// The path of "Quilmare-jvm" beside the running executable (or, when the
// platform names none, beside the first process argument if it holds a "/"),
// exactly as joined; none when nothing but a directory, or nothing at all,
// lies there. Changes nothing.
std::optional<std::string> findJvmLauncher(const ProcessInfo& process);

}  // namespace quilmare
