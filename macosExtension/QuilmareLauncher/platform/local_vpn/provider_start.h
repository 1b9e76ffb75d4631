// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/local_vpn/provider_record.h"
#include "platform/trusted_file.h"

namespace quilmare {

// Runs the tunnel provider `program` for the configuration `identifier`, in a
// session of its own, so that it outlives this process; while this process
// runs, the provider is its child, whose end it reaps. It gets this
// process's environment with
// QUILMARE_TUNNEL_ID=<identifier> in place of any it held, an empty signal
// mask and default signal dispositions, `input` on its standard input (a pipe
// that ends after it), and its standard output and error in its log
// "<identifier>.log" in the directory of descriptor `tunnels`, emptied first
// (or created with mode 0600). Its record (provider_record.h) is written
// there before the provider runs, and removed again when it cannot be run.
// Gives the provider once it has been executed, or the error of the step
// that failed; `input` larger than a pipe can hold is one. Errors name files
// by `tunnelsPath`, the directory's path.
Result<RecordedProvider> startProvider(const TrustedFile& program, std::string_view input, int tunnels,
                     const std::string& tunnelsPath, const std::string& identifier);

}  // namespace quilmare
