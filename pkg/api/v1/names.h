#pragma once

// Names that the generated records give the schema's fields.

#include <string>
#include <string_view>

namespace tarnwick::api::v1::internal {

// The words of a snake_case name capitalised and joined: time_limit ->
// TimeLimit, s3_opts -> S3Opts, page_usage_by_numa -> PageUsageByNuma.
inline std::string UpperCamelCase(std::string_view name) {
  std::string out;
  bool up = true;
  for (char c : name) {
    if (c == '_') {
      up = true;
      continue;
    }
    out.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    up = false;
  }
  return out;
}

}  // namespace tarnwick::api::v1::internal
