#include "pkg/auth/oidc/decode.h"

#include <cmath>
#include <limits>

#include "platform/fmt/fmt.h"
#include "platform/json/tree.h"

namespace tarnwick::auth::oidc {

namespace {

Result<nlohmann::json> Parse(std::string_view text, bool first, const Error& read_error) {
  nlohmann::json value;
  json::ReadOptions options;
  options.max_depth = kMaxDepth;
  options.first_value = first;
  const json::ReadResult r = json::ReadTree(text, &value, options);
  if (!r.error) return value;
  if (read_error && r.cut) return read_error;
  return Error(fmt::Shorten(r.error.Text()));
}

}  // namespace

Result<nlohmann::json> ParseFirstValue(std::string_view text, const Error& read_error) {
  return Parse(text, true, read_error);
}
Result<nlohmann::json> ParseWhole(std::string_view text) { return Parse(text, false, Error()); }

Error DecodeRecord(const nlohmann::json& value, const std::vector<JSONField>& fields) {
  if (value.is_null()) return Error();
  if (!value.is_object()) return Error(std::string("cannot decode a JSON ") + value.type_name() + " into a record");
  for (const auto& f : fields) {
    auto it = value.find(f.key);
    if (it == value.end() || it->is_null()) continue;
    if (auto* s = std::get_if<std::string*>(&f.target)) {
      if (!it->is_string()) {
        return Error(std::string("cannot decode a JSON ") + it->type_name() + " into field " + fmt::Quote(f.key) +
                     " of type string");
      }
      **s = it->get<std::string>();
      continue;
    }
    int64_t* n = std::get<int64_t*>(f.target);
    const bool fits = it->is_number_integer() &&
                      (!it->is_number_unsigned() ||
                       it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    if (!fits) {
      std::string what = std::string("a JSON ") + it->type_name();
      if (it->is_number_float() && !std::isfinite(it->get<double>())) {
        what = "a number out of range";
      } else if (it->is_number()) {
        what = "the number " + it->dump();
      }
      return Error("cannot decode " + what + " into field " + fmt::Quote(f.key) + " of type int64");
    }
    *n = it->get<int64_t>();
  }
  return Error();
}

}  // namespace tarnwick::auth::oidc
