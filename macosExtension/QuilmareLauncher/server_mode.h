// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "tunnel/tunnel_worker.h"

namespace quilmare {

// Creates the data directory (tunnel/app_identity.h) and any missing parent, each with mode 0700;
// one that exists is left as it is. A failure is silent.
void ensureAppSupport();

// The control socket's path in the data directory.
std::string socketPath();

// Serves the control socket while the child `jvmPath` with `jvmArgs` runs,
// carrying out its commands on the service that `chooseService` chooses at
// the first of them. Gives the error that ends the launcher when another
// launcher holds the data directory or the socket, or its serving thread or
// the child cannot be set up; otherwise, once the requests taken before the
// child exited are finished (for at most the service's finishing time; those
// still open then are dropped, with one line that counts them), the child's
// status. What it started is left running: the caller ends the process next
// (exitProcess), so that a request still under way is dropped with it.
Result<int> runServerMode(const std::string& jvmPath, const std::vector<std::string>& jvmArgs,
                          TunnelWorker::ServiceChoice chooseService);

}  // namespace quilmare
