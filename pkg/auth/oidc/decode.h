#pragma once

// Reading the identity provider's JSON records: listed keys fill their
// fields, other keys are ignored, a missing key or null leaves the field
// as it is, and a value of the wrong type fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"
#include "platform/json/read.h"

namespace tarnwick::auth::oidc {

struct JSONField {
  const char* key;
  std::variant<std::string*, int64_t*> target;
};

// Values nested deeper than this are refused.
inline constexpr size_t kMaxDepth = json::kMaxDepth;

// Both read by the strict reader of platform/json/read.h, which reads up
// to the end of the value: a NUL byte or any other fault before it is a
// syntax error.
//
// The first JSON value of text; what follows it is not read. When text is
// a body cut short by read_error, a value that runs past its end fails with
// read_error.
Result<nlohmann::json> ParseFirstValue(std::string_view text, const Error& read_error = Error());
// text must hold exactly one JSON value (blanks around it allowed); a NUL
// byte or anything else after it is a syntax error.
Result<nlohmann::json> ParseWhole(std::string_view text);

Error DecodeRecord(const nlohmann::json& value, const std::vector<JSONField>& fields);

}  // namespace tarnwick::auth::oidc
