// Errors as values: every failure carries its kind and a sentence for the operator.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velk {

// What kind of failure this is, so callers can tell a stop from a refusal
// from a fault without reading the sentence.
enum class ErrorKind {
  InvalidInput,   // a refusal: the request cannot be carried out as asked
  Interrupted,    // a stop: the operator (or shutdown) asked to stop
  UnexpectedEof,  // the data ended before its stated length
  Other,          // any other fault
  Io,             // a system call failed; errno_value holds the code
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;  // complete sentence or fixed phrase for the operator
  int errno_value = 0;  // set for ErrorKind::Io
  // Set on a stop that ended a file copy: destination indexes (ascending)
  // whose drive stopped responding or whose thread had not ended yet.
  std::optional<std::vector<std::size_t>> stopped_hung;

  static Error make(ErrorKind kind, std::string msg) {
    Error e;
    e.kind = kind;
    e.message = std::move(msg);
    return e;
  }
  static Error invalid_input(std::string msg) { return make(ErrorKind::InvalidInput, std::move(msg)); }
  static Error interrupted(std::string msg) { return make(ErrorKind::Interrupted, std::move(msg)); }
  static Error unexpected_eof(std::string msg) { return make(ErrorKind::UnexpectedEof, std::move(msg)); }
  static Error other(std::string msg) { return make(ErrorKind::Other, std::move(msg)); }
  // A system error; the message is the system's own text for the code
  // ("No space left on device").
  static Error from_errno(int err);
  // The current errno as an Error.
  static Error last_os_error();

  bool is_stop() const { return kind == ErrorKind::Interrupted; }
  const std::string& text() const { return message; }
};

// The system's text for an errno value, as strerror gives it.
std::string errno_text(int err);

// A value or an Error. g++ 12 has no std::expected; this is the small subset we use.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }
  Error& error() { return std::get<1>(v_); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }
  Error& error() { return *e_; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace velk
