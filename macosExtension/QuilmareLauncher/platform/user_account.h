// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/error.h"

// The user whose rights this process acts with (its effective user), as the
// environment and the user database name it.
namespace quilmare {

unsigned effectiveUserId();

// That user's login name, from the user database; an error when it has none.
Result<std::string> effectiveUserName();

// That user's home directory, without a trailing "/" (so the root directory
// is ""): $HOME when it is set and absolute, else the user database's entry;
// an error saying why when neither names one. Asked anew on each call.
Result<std::string> knownHomeDirectory();

// knownHomeDirectory(), with "" also when no home is known.
std::string homeDirectory();

}  // namespace quilmare
