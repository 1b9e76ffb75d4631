// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/error.h"

namespace quilmare {

// A fresh random (version 4) UUID in lower case, from the kernel's random source.
Result<std::string> makeRandomUuid();

}  // namespace quilmare
