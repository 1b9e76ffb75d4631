#pragma once

#include <functional>

#include "platform/error.h"

namespace quilmare {

// Runs `work` once on a new thread of its own, alongside the caller, which
// keeps no handle on it.
Status runInBackground(std::function<void()> work);

}  // namespace quilmare
