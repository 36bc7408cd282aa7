/*
 * Turns object addresses into their colon-separated text and back, and maps operator names to
 * numbers. Parsing runs in three steps: a shared compiled pattern is matched, its groups are
 * collected by name into a map, and the map is moved into an IamObject with the details split at
 * their colons. A request goes through the same path for its object text. Failure to match shows
 * up as an empty map, which the parser turns into an error.
 */
#include "internal/pkg/iam/iamtypes/iamtypes.h"

#include <array>
#include <utility>

namespace tarnwick::iam::iamtypes {

namespace {

// A path holds a colon only inside a leading "scheme://host:port" part.
constexpr const char kLongFormZUQObject[] =
    R"(^zuq:(?P<realm>(?:[[:alnum:]]|\-|\_)+):(?P<account>[^:]*):(?P<service>[[:alpha:]]+):)"
    R"((?P<path>(?:\S+:\/\/\S+?(?::\d+?)?)?[^:]*):(?P<resource>[[:alpha:]]+)(?P<details>(?::(?:[^:]+))*))";

// The size must equal the number of rows. With a larger size the spare entries would hold an empty
// name and operator number 0, which is Eq, so an empty name would be found as Eq.
constexpr std::array<std::pair<std::string_view, Operator>, 18> kOperatorNames{{
    {"Eq", Operator::Eq},
    {"Neq", Operator::Neq},
    {"Id", Operator::Id},
    {"Concat", Operator::Concat},
    {"ReEq", Operator::ReEq},
    {"GlobEq", Operator::GlobEq},
    {"Not", Operator::Not},
    {"Xor", Operator::Xor},
    {"Or", Operator::Or},
    {"And", Operator::And},
    {"Exists", Operator::Exists},
    {"Add", Operator::Add},
    {"Subtract", Operator::Subtract},
    {"LessThan", Operator::LessThan},
    {"GreaterThan", Operator::GreaterThan},
    {"LessThanEqual", Operator::LessThanEqual},
    {"GreaterThanEqual", Operator::GreaterThanEqual},
    {"Macro", Operator::Macro},
}};

}  // namespace

// Empty fields still get their colon, which keeps the positions fixed: realm r, service s and
// resource res alone give "zuq:r::s::res".
std::string IamObject::ToString() const {
  std::string out = "zuq";
  for (const std::string* f : {&Realm, &Account, &Service, &Path, &Resource}) {
    out += ':';
    out += *f;
  }
  for (const auto& d : Details) {
    out += ':';
    out += d;
  }
  return out;
}

const RE2& LongFormZUQObject() {
  // Latin-1 makes every byte one character: the classes of the pattern are
  // ASCII only, so valid UTF-8 matches as it would character by character,
  // and bytes that are not UTF-8 still count as "not a colon".
  static const RE2* const re = [] {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    return new RE2(kLongFormZUQObject, opts);
  }();
  return *re;
}

std::map<std::string, std::string> FindStringMatchesByParameter(const RE2& re, std::string_view text) {
  std::map<std::string, std::string> out;
  // RE2 reports -1 groups for a pattern that did not compile, which is treated here like a text
  // without a match.
  const int n = re.NumberOfCapturingGroups();
  if (n < 0) return out;
  // Slot 0 takes the whole match, so group i is found at index i.
  std::vector<re2::StringPiece> subs(static_cast<size_t>(n) + 1);
  re2::StringPiece in(text.data(), text.size());
  if (!re.Match(in, 0, in.size(), RE2::UNANCHORED, subs.data(), n + 1)) return out;
  const auto& names = re.CapturingGroupNames();
  for (int i = 1; i <= n; ++i) {
    // Unnamed groups share the empty key, and a later one overwrites an earlier one.
    auto it = names.find(i);
    std::string name = it == names.end() ? std::string() : it->second;
    out[std::move(name)] = subs[static_cast<size_t>(i)].as_string();
  }
  return out;
}

Result<IamObject> ParseResourceObject(std::string_view text) {
  const RE2& re = LongFormZUQObject();
  auto groups = FindStringMatchesByParameter(re, text);
  if (groups.empty()) return Error("unable to parse object: " + std::string(text));

  IamObject obj;
  obj.Realm = std::move(groups["realm"]);
  obj.Account = std::move(groups["account"]);
  obj.Service = std::move(groups["service"]);
  obj.Path = std::move(groups["path"]);
  obj.Resource = std::move(groups["resource"]);
  // The group is a run of ":detail" pieces; splitting drops the empty piece
  // before its first colon.
  const std::string& details = groups["details"];
  // For ":d1:d2" the search from 1 finds the colon at 3 and stores "d1"; start becomes 4, no colon
  // follows, and the rest, "d2", is stored last.
  if (!details.empty()) {
    size_t start = 1;
    while (true) {
      size_t colon = details.find(':', start);
      if (colon == std::string::npos) {
        obj.Details.push_back(details.substr(start));
        break;
      }
      obj.Details.push_back(details.substr(start, colon - start));
      start = colon + 1;
    }
  }
  return obj;
}

IamObject GetRealmIamObject(std::string_view realm) {
  IamObject obj;
  obj.Realm = std::string(realm);
  obj.Service = "account";
  obj.Resource = "realm";
  return obj;
}

Result<IamObject> Request::GetStructuredObject() const { return ParseResourceObject(Object); }

Operator ToOperator(std::string_view name) {
  for (const auto& [n, op] : kOperatorNames) {
    if (n == name) return op;
  }
  return Operator::Invalid;
}

}  // namespace tarnwick::iam::iamtypes
