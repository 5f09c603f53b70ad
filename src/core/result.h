// Errors as values: every operation that can fail returns a Result carrying either its value or
// the human-readable text that travels upward unchanged (and may end up in front of the user),
// with the kind of failure that the place which found it gave it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/failure_kind.h"

namespace fetchwell {

struct Error {
  std::string text;
  FailureKind kind = FailureKind::internal;
  // For no_space, when the place that found it knows: how many more bytes must be freed.
  std::optional<std::uint64_t> space_needed;
};

[[noreturn]] inline void value_of_an_error(const Error& error) {
  std::fprintf(stderr, "fatal: the value of a failed result was asked for; its error: %s\n",
               error.text.c_str());
  std::abort();
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value of a result that holds one: asking an error for it is a fault in the caller, which
  // ends the program at once rather than reading what is not there.
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

  const std::string& error() const { return error_.text; }
  FailureKind kind() const { return error_.kind; }
  // The error, to pass on as another result's: `return read.failure();`.
  const Error& failure() const { return error_; }

 private:
  T& checked() {
    if (!value_) value_of_an_error(error_);
    return *value_;
  }
  const T& checked() const {
    if (!value_) value_of_an_error(error_);
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : ok_(false), error_(std::move(error)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_.text; }
  FailureKind kind() const { return error_.kind; }
  // The error, to pass on as another result's.
  const Error& failure() const { return error_; }

 private:
  bool ok_ = true;
  Error error_;
};

inline Error fail(std::string text, FailureKind kind = FailureKind::internal) {
  return Error{std::move(text), kind, std::nullopt};
}

}  // namespace fetchwell
