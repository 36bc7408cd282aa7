#pragma once

// Settings reader: fills a record from environment variables named by a
// prefix and each field's name, both upper-cased and joined by "_"
// (prefix "tarnwick", field "Disable_TLS" -> TARNWICK_DISABLE_TLS).

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::envconfig {

// One field of a settings record: its name, the text that describes it, a
// mark for values that must not be shown, and the member it fills.
template <typename R>
struct Field {
  std::string name;
  std::string desc;
  bool secret = false;
  std::variant<std::string R::*, bool R::*> member;

  bool IsBool() const { return std::holds_alternative<bool R::*>(member); }
  // "string" or "bool".
  const char* TypeName() const { return IsBool() ? "bool" : "string"; }
  // The field's value in rec as text; a switch reads "true" or "false".
  std::string ValueText(const R& rec) const {
    if (IsBool()) return rec.*std::get<bool R::*>(member) ? "true" : "false";
    return rec.*std::get<std::string R::*>(member);
  }
};

std::string VarName(std::string_view prefix, std::string_view field);

// The value of a variable, or nothing when it is not set (set but empty
// gives "").
std::optional<std::string> Lookup(const std::string& var);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False; nothing
// for any other text.
std::optional<bool> ParseBool(std::string_view s);

// The error for a value that does not read as its field's type.
Error ParseError(std::string_view var, std::string_view field, std::string_view value, std::string_view type);

// Fills rec from the environment, field by field in order. An unset
// variable leaves its field as it is; a set one, even empty, is taken. The
// first value that does not parse fails the whole read; rec may then hold
// the fields read before it.
template <typename R>
Error Process(std::string_view prefix, R& rec, const std::vector<Field<R>>& fields) {
  for (const auto& f : fields) {
    const std::string var = VarName(prefix, f.name);
    auto raw = Lookup(var);
    if (!raw) continue;
    if (f.IsBool()) {
      auto b = ParseBool(*raw);
      if (!b) return ParseError(var, f.name, *raw, "bool");
      rec.*std::get<bool R::*>(f.member) = *b;
    } else {
      rec.*std::get<std::string R::*>(f.member) = *raw;
    }
  }
  return Error();
}

}  // namespace tarnwick::envconfig
