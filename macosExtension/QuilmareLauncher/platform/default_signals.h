// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace quilmare {

// In a new child before its exec: every signal's disposition to its default,
// 32 and 33 included (an exec resets caught signals but keeps ignored ones),
// then an empty signal mask. Raw system calls only, so it is safe between a
// fork or vfork and the exec.
void restoreDefaultSignals() noexcept;

}  // namespace quilmare
