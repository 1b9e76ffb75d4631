// SPDX-License-Identifier: Apache-2.0
#include "tunnel/tunnel_requests.h"

#include <utility>

#include "tunnel/tunnel_start.h"
#include "tunnel/tunnel_status.h"
#include "tunnel/tunnel_stop.h"

namespace quilmare {

// Passes requests on to the free functions with the members they share. The worker's callback uses
// outcomes_ and board_, which are declared before worker_ and so are built first.
TunnelRequests::TunnelRequests(TunnelWorker::ServiceChoice choose)
    : worker_(std::move(choose), [this](VpnConfigurationService& service, const ServiceChanges& changes) {
        tellChanges(service, changes, outcomes_, board_);
      }) {}

// Without the qualifier the name would find this member, not the free function.
Status TunnelRequests::takeStart() { return quilmare::takeStart(worker_, outcomes_); }

Status TunnelRequests::takeStop() { return quilmare::takeStop(worker_); }

StatusBoard::Posted TunnelRequests::takeStatus(std::chrono::steady_clock::time_point deadline) {
  return quilmare::takeStatus(worker_, outcomes_, board_, deadline);
}

}  // namespace quilmare
