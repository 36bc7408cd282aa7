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

namespace tarnwick::auth::oidc {

struct JSONField {
  const char* key;
  std::variant<std::string*, int64_t*> target;
};

// The first JSON value of text; what follows it is not read.
Result<nlohmann::json> ParseFirstValue(std::string_view text);
// text must hold exactly one JSON value (blanks around it allowed).
Result<nlohmann::json> ParseWhole(std::string_view text);

Error DecodeRecord(const nlohmann::json& value, const std::vector<JSONField>& fields);

}  // namespace tarnwick::auth::oidc
