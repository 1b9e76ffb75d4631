// SPDX-License-Identifier: Apache-2.0
#include "tunnel/app_identity.h"

#include "platform/user_account.h"

namespace quilmare {

// The one place that reads the build setting.
extern const std::string_view tunnelBundleId = QUILMARE_TUNNEL_BUNDLE_ID;

std::string appSupportDir() { return homeDirectory() + "/" + kDataDirectory; }

}  // namespace quilmare
