// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/descriptor.h"
#include "platform/error.h"

namespace quilmare {

// A private copy of the file of descriptor `fd`, all of it, in a memory file
// of this process's own named `name` (as /proc/<pid>/maps shows it), sealed
// so that nothing can change it any more: it can neither shrink nor grow nor
// be written, and its seals are final. Whatever is done to the file of `fd`
// afterwards, the copy stays as it was read. Close-on-exec; errors name
// `shownPath`.
Result<Descriptor> sealedCopy(int fd, const std::string& name, const std::string& shownPath);

}  // namespace quilmare
