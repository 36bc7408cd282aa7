#pragma once

// JSON output of the commands.

#include <concepts>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/error/error.h"
#include "platform/json/json.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::cli::cmd::common {

// WriteJSON(out, value) writes the value in the JSON print form (two blanks
// per level), then "\n" as a second write. It takes:
//  - a record: any type with a member `void WriteJSON(json::Writer&) const`
//    or `Error WriteJSON(json::Writer&) const` that writes one JSON value,
//    every field in declaration order under its key;
//  - a JSONValue, for output built on the spot (maps print with sorted keys);
//  - an API message (a generated record of the schema).
// An encoding failure is returned before anything is written.

template <typename T>
concept JSONRecord = requires(const T& t, json::Writer& w) { t.WriteJSON(w); };

// A JSON value made on the spot: null, bool, integer, number, text, list or
// object (with sorted keys).
class JSONValue {
 public:
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}                         // NOLINT(google-explicit-constructor)
  template <std::integral T>
  JSONValue(T v) {                                     // NOLINT(google-explicit-constructor)
    if constexpr (std::is_same_v<T, bool>) {
      v_ = v;
    } else if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<int64_t>(v);
    } else {
      v_ = static_cast<uint64_t>(v);
    }
  }
  JSONValue(double v) : v_(v) {}                       // NOLINT(google-explicit-constructor)
  JSONValue(std::string v) : v_(std::move(v)) {}       // NOLINT(google-explicit-constructor)
  JSONValue(std::string_view v) : v_(std::string(v)) {}  // NOLINT(google-explicit-constructor)
  JSONValue(const char* v) : v_(std::string(v)) {}     // NOLINT(google-explicit-constructor)
  JSONValue(Array v) : v_(std::move(v)) {}             // NOLINT(google-explicit-constructor)
  JSONValue(Object v) : v_(std::move(v)) {}            // NOLINT(google-explicit-constructor)

  // Fails for a number that is not finite.
  ::tarnwick::Error WriteJSON(json::Writer& w) const;

 private:
  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

// Writes the encoded text, then the newline; the stream's failure as an error.
Error WriteJSONText(std::ostream& out, const std::string& text);

template <JSONRecord T>
Error WriteJSON(std::ostream& out, const T& value) {
  std::string text;
  json::Writer w(text);
  if constexpr (std::is_same_v<decltype(value.WriteJSON(w)), Error>) {
    if (Error err = value.WriteJSON(w); err) return err;
  } else {
    value.WriteJSON(w);
  }
  return WriteJSONText(out, text);
}

// An API message, in the schema's JSON print form.
Error WriteJSON(std::ostream& out, const google::protobuf::Message& message);

}  // namespace tarnwick::cli::cmd::common
