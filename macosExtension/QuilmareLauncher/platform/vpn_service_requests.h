// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/serial_queue.h"
#include "platform/vpn_configuration_service.h"

// How the services carry out a request on their queue, so that each
// request's completion runs once whatever becomes of its work.
namespace quilmare {

// The error of a request about a configuration that no save has named yet.
inline Error neverSaved() { return Error("the configuration has never been saved"); }

// What `work` gives, an error or none; work that throws (no memory, most
// likely) gives that as its error.
template <class Work>
auto outcomeOf(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return failedUnexpectedly(std::current_exception());
  }
}

// Runs `request` with the completion on `queue`; when the queue cannot take
// it, `refused` gets the completion and the queue's error at once, on the
// caller's thread.
template <class Completion, class Request, class Refused>
void submitWithCompletion(SerialQueue& queue, Completion completion, Request request, Refused refused) {
  // Kept here as well: a job the queue refuses is dropped with what it holds.
  auto shared = std::make_shared<Completion>(std::move(completion));
  const Status queued = queue.submit([shared, request = std::move(request)]() mutable { request(*shared); });
  if (!queued) refused(*shared, queued.error());
}

// Runs `work` on `queue` and hands its outcome, an error or none, to
// `completion`.
template <class Work>
void submitRequest(SerialQueue& queue, Work work, VpnConfigurationService::Completion completion) {
  submitWithCompletion(
      queue, std::move(completion),
      [work = std::move(work)](VpnConfigurationService::Completion& done) mutable { done(outcomeOf(work)); },
      [](VpnConfigurationService::Completion& done, const Error& error) { done(error); });
}

// Runs `list` on `queue`, which gives the configurations (or none) and may
// set an error, and hands both to `completion`; a list that throws gives
// none and that error.
template <class List>
void submitListing(SerialQueue& queue, List list, VpnConfigurationService::LoadAllCompletion completion) {
  submitWithCompletion(
      queue, std::move(completion),
      [list = std::move(list)](VpnConfigurationService::LoadAllCompletion& done) mutable {
        std::optional<Error> error;
        std::optional<std::vector<TunnelProviderManagerPtr>> managers;
        try {
          managers = list(error);
        } catch (...) {
          managers.reset();
          error = failedUnexpectedly(std::current_exception());
        }
        done(std::move(managers), std::move(error));
      },
      [](VpnConfigurationService::LoadAllCompletion& done, const Error& error) { done(std::nullopt, error); });
}

}  // namespace quilmare
