// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quilmare {

// A failure as the platform reports it, in its parts: the operation that
// failed (a system call with its argument, "open(/a/b)", or a peer's method),
// the name the system gives the failure (a D-Bus error name; empty when it
// gives none), its message in the system's words, and the system's error
// number when a system call failed (0 otherwise); and, for a failure told in
// the launcher's own words, the failure that caused it. Code that must look
// inside an error reads the parts; its text is only ever shown.
class Error {
 public:
  // A failure told in one text that names what failed and why.
  explicit Error(std::string message, int systemCode = 0) : message_(std::move(message)), systemCode_(systemCode) {}
  Error(std::string operation, std::string name, std::string message, int systemCode = 0)
      : operation_(std::move(operation)),
        name_(std::move(name)),
        message_(std::move(message)),
        systemCode_(systemCode) {}
  // The failure of `operation`, in the launcher's words, that `cause` brought
  // about. Its description is `operation` alone; the cause keeps its parts,
  // and its system code is this error's too.
  Error(std::string operation, Error cause) : Error(std::move(operation), std::move(cause), false) {}
  // The same, told as "<operation>: <the cause's description>".
  static Error toldWithCause(std::string operation, Error cause) {
    return Error(std::move(operation), std::move(cause), true);
  }

  // "<operation>: <name>: <message>", without the parts that are empty, and
  // the cause's when it is told with it.
  std::string description() const;
  const std::string& operation() const { return operation_; }
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  int systemCode() const { return systemCode_; }
  // The failure that caused this one, when it was kept; null otherwise.
  const Error* cause() const { return cause_.get(); }

 private:
  Error(std::string operation, Error cause, bool toldWithCause)
      : operation_(std::move(operation)),
        systemCode_(cause.systemCode()),
        cause_(std::make_shared<const Error>(std::move(cause))),
        toldWithCause_(toldWithCause) {}

  std::string operation_;
  std::string name_;
  std::string message_;
  int systemCode_;
  std::shared_ptr<const Error> cause_;
  bool toldWithCause_ = false;
};

// The error of a failed system call `call` on `arg`, with errno value
// `errnum`: "call(arg): <the system's text for errnum>".
Error systemError(std::string_view call, std::string_view arg, int errnum);

// What a request ends with when its work threw `thrown`: "out of memory" for
// an allocation failure, the exception's text for any other. The first is a
// short text, which needs no memory of its own.
Error failedUnexpectedly(const std::exception& thrown);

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
