// SPDX-License-Identifier: Apache-2.0
#pragma once

// libnm's headers, for C++: one of them (nm-errors.h) declares its functions
// without C linkage.
#include <gio/gio.h>
extern "C" {
#include <NetworkManager.h>
}
