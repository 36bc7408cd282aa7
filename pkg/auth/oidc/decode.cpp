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
  bool start_object(std::size_t n) { return Deeper() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return Deeper() && json_sax_dom_parser::start_array(n); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error = fmt::Shorten(Reason(ex));
    // The lexer counts the end of input as one more character read.
    at_end = position > size_;
    return false;
  }
  void SetSize(size_t size) { size_ = size; }

  std::string error;
  bool at_end = false;

 private:
  bool Deeper() {
    if (++depth_ <= kMaxDepth) return true;
    error = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  size_t depth_ = 0;
  size_t size_ = 0;
};

Result<nlohmann::json> Parse(std::string_view text, bool strict, const Error& read_error) {
  nlohmann::json value;
  Builder builder(value);
  builder.SetSize(text.size());
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                            strict);
  if (ok) return value;
  if (read_error && builder.at_end) return read_error;
  return Error(builder.error.empty() ? "invalid JSON" : builder.error);
}

}  // namespace

Result<nlohmann::json> ParseFirstValue(std::string_view text, const Error& read_error) {
  return Parse(text, false, read_error);
}
Result<nlohmann::json> ParseWhole(std::string_view text) { return Parse(text, true, Error()); }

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
