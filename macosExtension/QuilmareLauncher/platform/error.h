// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quilmare {

// A failure as the platform reports it: one text naming what failed and why,
// "what(arg): system reason", and the system's error number when a system
// call failed (0 otherwise).
class Error {
 public:
  explicit Error(std::string description, int systemCode = 0)
      : description_(std::move(description)), systemCode_(systemCode) {}
  const std::string& description() const { return description_; }
  int systemCode() const { return systemCode_; }

 private:
  std::string description_;
  int systemCode_;
};

// The error of a failed system call `call` on `arg`, with errno value `errnum`.
Error systemError(std::string_view call, std::string_view arg, int errnum);

// What a request ends with when its work threw `thrown`: "out of memory" for
// an allocation failure, "failed" for anything else. Short texts, which need
// no memory of their own.
Error failedUnexpectedly(const std::exception_ptr& thrown);

// A value, or the error that kept it from being made.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success, or the error of what failed.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace quilmare
