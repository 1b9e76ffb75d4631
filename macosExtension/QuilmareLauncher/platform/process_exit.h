// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace quilmare {

// Ends the process with `status` at once. No static destructor runs, so
// threads still at work cannot meet objects torn down under them; standard
// error is written unbuffered and has nothing left to flush.
[[noreturn]] void exitProcess(int status);

}  // namespace quilmare
