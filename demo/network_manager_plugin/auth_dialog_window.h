// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "auth_dialog_answer.h"

// Asks the user, in a GTK window of the dialog's own, for the credentials
// that `plan` marks to be asked, and takes what was typed as their values.
// False, with `error` saying why, when there is no display or the user
// cancelled.
bool askInWindow(AuthPlan& plan, std::string& error);
