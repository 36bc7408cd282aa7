#pragma once

// Helpers every command group shares, so that argument checks, the JSON and
// colour switches, JSON output and key=value arguments behave the same
// everywhere.
//
//   Error action(cli::Context& ctx) {
//     if (auto err = common::VerifyArgRange(ctx, 1, 2); err) return err;
//     ...
//     if (common::IsJSONFlagSet(ctx)) return common::WriteJSON(std::cout, reply);
//   }

#include <concepts>
#include <cstdint>
#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/error/error.h"
#include "platform/error/job_error.h"
#include "platform/json/json.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::cli::cmd::common {

// ---- argument checks: call them first in an action ----
//
// Each first refuses a positional word of the command's own level that
// begins with "-" ("flags should be specified before arguments", no help).

// Exactly n words; otherwise the command's help, then the error.
Error VerifyArg(const Context& ctx, int n);
// At least min words; otherwise the command's help, then the error.
Error VerifyMinArgs(const Context& ctx, int min);
// min to max words (max -1: no maximum); too few: help and error; too many:
// "too many arguments" without help.
Error VerifyArgRange(const Context& ctx, int min, int max);

// ---- switches ----

// JSON output: the `json` flag given on the command line at any level from
// the command up to the root (whatever its value), or the exact word
// "--json" among the positional words of any of those levels.
bool IsJSONFlagSet(const Context& ctx);

// The colour rule: the `color` value seen nearest the root among the
// command's levels (command line, else TARNWICK_COLOR, else nothing), "auto"
// when none; "auto" means standard output is a character device, "yes" and
// "true" (exactly) mean on, anything else off.
bool ShouldPrintColor(const Context& ctx);

// ---- flag builders (a new flag object per call) ----

Flag GetJSONOutputFlag();   // switch json
Flag GetColorOutputFlag();  // text color, TARNWICK_COLOR, shown default "auto"
Flag GetRealmFlag();        // text realm
Flag GetAccountFlag();      // text account

// ---- key=value arguments ----

using TagMap = std::map<std::string, std::string>;
using DeviceMap = std::map<std::string, uint32_t>;

// "key=value" items, split at every "=" into exactly two parts; a later key
// replaces an earlier one.
Result<TagMap> ParseTagsSlice(const std::vector<std::string>& items);
// "key=count" items, split at the first "="; the count is a decimal number
// from 0 to 4294967295.
Result<DeviceMap> ParseDevicesSlice(const std::vector<std::string>& items);

// ---- marked job errors ----

// The marked error type of the commands; it lives in the error layer so
// that the packages below the commands can use it too.
using JobError = ::tarnwick::JobError;

// ---- JSON output ----
//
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

// ---- the standard logger ----

// Points the process-wide logger at standard error; main() calls it at
// start-up.
void InitLogger();
// One entry: "YYYY/MM/DD HH:MM:SS " in local time, the message, and a
// newline unless the message ends with one; written at once.
void Log(std::string_view message);
// The prefix of an entry made at t.
std::string LogPrefix(std::time_t t);

}  // namespace tarnwick::cli::cmd::common
