#pragma once

// Errors are values returned up the call chain, never thrown. An `Error` is
// empty on success and holds a text otherwise, so call sites read like
//   if (auto err = Step(); err) return Error::Wrap(err, "while stepping");

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarnwick {

class Error {
 public:
  // No error.
  Error() = default;
  // An error with this text.
  explicit Error(std::string text);

  // A sentinel: an error value that callers compare against with Is. Each
  // call makes a distinct identity.
  static Error Sentinel(std::string text);

  // "message" + sep + cause's text; the cause stays reachable for Is and
  // Code. An empty cause gives an empty result.
  static Error Wrap(const Error& cause, std::string_view message, std::string_view sep = ": ");

  // A failed remote call, with its status code name kept for callers that
  // branch on it (Cancelled, Unavailable ...).
  static Error Rpc(int code, std::string text);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text; empty when there is no error.
  const std::string& Text() const;

  // Whether this error or one of its causes is the sentinel.
  bool Is(const Error& sentinel) const;

  // The status code of the innermost remote-call error in the chain.
  std::optional<int> RpcCode() const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::optional<int> rpc_code;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error; empty when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace tarnwick
