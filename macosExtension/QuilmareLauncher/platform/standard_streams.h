// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace quilmare {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no
// descriptor the process opens later takes the number of a standard stream
// (and its error lines reach a connection or a file). Call it first thing,
// before any other descriptor exists. Silent: there is nowhere to report to.
void openMissingStandardStreams();

}  // namespace quilmare
