#include "pkg/auth/oidc/decode.h"

#include <limits>

#include "platform/fmt/fmt.h"

namespace tarnwick::auth::oidc {

namespace {

// nlohmann's texts start with "[json.exception.parse_error.101] "; the
// rest says what went wrong where.
std::string Reason(const std::exception& ex) {
  std::string_view s = ex.what();
  if (!s.empty() && s[0] == '[') {
    if (const size_t close = s.find("] "); close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

class Builder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit Builder(nlohmann::json& root) : json_sax_dom_parser(root, false) {}
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = Reason(ex);
    return false;
  }
  std::string error;
};

Result<nlohmann::json> Parse(std::string_view text, bool strict) {
  nlohmann::json value;
  Builder builder(value);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                            strict);
  if (!ok) return Error(builder.error.empty() ? "invalid JSON" : builder.error);
  return value;
}

}  // namespace

Result<nlohmann::json> ParseFirstValue(std::string_view text) { return Parse(text, false); }
Result<nlohmann::json> ParseWhole(std::string_view text) { return Parse(text, true); }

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
      const std::string what = it->is_number() ? "the number " + it->dump() : std::string("a JSON ") + it->type_name();
      return Error("cannot decode " + what + " into field " + fmt::Quote(f.key) + " of type int64");
    }
    *n = it->get<int64_t>();
  }
  return Error();
}

}  // namespace tarnwick::auth::oidc
