// SPDX-License-Identifier: Apache-2.0
#include "platform/process_exit.h"

#include <unistd.h>

namespace quilmare {

void exitProcess(int status) { _exit(status); }

}  // namespace quilmare
