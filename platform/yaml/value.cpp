#include "platform/yaml/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/fmt/fmt.h"
#include "platform/json/json.h"
#include "platform/yaml/internal.h"

namespace tarnwick::yaml {

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.b_ = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.type_ = Type::kInt;
  v.i_ = i;
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v;
  v.type_ = Type::kUint;
  v.u_ = u;
  return v;
}
Value Value::Float(double d) {
  Value v;
  v.type_ = Type::kFloat;
  v.d_ = d;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.s_ = std::move(s);
  return v;
}
Value Value::Sequence(std::vector<Value> items) {
  Value v;
  v.type_ = Type::kSequence;
  v.items_ = std::move(items);
  return v;
}
Value Value::Mapping(Members members) {
  Value v;
  v.type_ = Type::kMapping;
  v.members_ = std::move(members);
  return v;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::kNull: return true;
    case Value::Type::kBool: return a.b_ == b.b_;
    case Value::Type::kInt: return a.i_ == b.i_;
    case Value::Type::kUint: return a.u_ == b.u_;
    case Value::Type::kFloat: return a.d_ == b.d_ || (std::isnan(a.d_) && std::isnan(b.d_));
    case Value::Type::kString: return a.s_ == b.s_;
    case Value::Type::kSequence: return a.items_ == b.items_;
    case Value::Type::kMapping: return a.members_ == b.members_;
  }
  return false;
}

const Value* Value::Find(const Value& key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string Value::GoSyntax() const {
  switch (type_) {
    case Type::kNull: return "<nil>";
    case Type::kBool: return b_ ? "true" : "false";
    case Type::kInt: return std::to_string(i_);
    case Type::kUint: return std::to_string(u_);
    case Type::kFloat: return fmt::V(d_);
    case Type::kString: return fmt::Quote(s_);
    case Type::kSequence:
    case Type::kMapping: break;
  }
  return Marshal(*this);
}

namespace {

using internal::IsNull;

std::optional<Value> ScalarValue(const Node* n) {
  std::string_view s = n->value();
  switch (n->tag) {
    case Tag::kNull: return Value();
    case Tag::kBool: {
      auto b = internal::BoolValue(s);
      if (!b) return std::nullopt;
      return Value::Bool(*b);
    }
    case Tag::kInt: {
      std::string_view t = s;
      bool neg = false;
      if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
      }
      int base = 10;
      if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o')) {
        base = t[1] == 'x' ? 16 : 8;
        t.remove_prefix(2);
      }
      uint64_t mag = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), mag, base);
      if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) {
        if (!neg && mag <= uint64_t(std::numeric_limits<int64_t>::max())) return Value::Int(int64_t(mag));
        if (neg && mag <= uint64_t(std::numeric_limits<int64_t>::max()) + 1) return Value::Int(int64_t(0 - mag));
        if (!neg) return Value::Uint(mag);
      }
      // Past 64 bits: a float, as near as it gets.
      double d = 0;
      auto [e2, ec2] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (base == 10 && e2 == t.data() + t.size() && (ec2 == std::errc() || ec2 == std::errc::result_out_of_range)) {
        if (ec2 == std::errc::result_out_of_range) d = std::numeric_limits<double>::infinity();
        return Value::Float(neg ? -d : d);
      }
      return std::nullopt;
    }
    case Tag::kFloat: {
      std::string_view t = s;
      bool neg = false;
      if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
      }
      double d = 0;
      if (t == ".inf" || t == ".Inf" || t == ".INF") {
        d = std::numeric_limits<double>::infinity();
      } else if (t == ".nan" || t == ".NaN" || t == ".NAN") {
        d = std::numeric_limits<double>::quiet_NaN();
      } else {
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec == std::errc::result_out_of_range) {
          // Too small or too large: the exponent's sign tells which.
          size_t e = t.find_first_of("eE");
          bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
          d = tiny ? 0 : std::numeric_limits<double>::infinity();
        } else if (ec != std::errc() || end != t.data() + t.size()) {
          return std::nullopt;
        }
      }
      return Value::Float(neg ? -d : d);
    }
    case Tag::kStr:
    case Tag::kBinary:
    case Tag::kOther: return Value::String(std::string(s));
    case Tag::kSeq:
    case Tag::kMap: break;
  }
  return std::nullopt;
}

// What makes two scalar keys equal, as operator== sees it; none for a
// collection.
std::optional<std::string> KeyId(const Value& k) {
  switch (k.type()) {
    case Value::Type::kNull: return std::string("n");
    case Value::Type::kBool: return std::string(k.AsBool() ? "b1" : "b0");
    case Value::Type::kInt: return std::to_string(k.AsInt()).insert(0, 1, 'i');
    case Value::Type::kUint: return std::to_string(k.AsUint()).insert(0, 1, 'u');
    case Value::Type::kFloat: {
      double d = k.AsFloat();
      if (std::isnan(d)) return std::string("fnan");
      if (d == 0) d = 0;  // -0 equals 0
      std::string id = "f";
      id.append(reinterpret_cast<const char*>(&d), sizeof d);
      return id;
    }
    case Value::Type::kString: return "s" + k.AsString();
    case Value::Type::kSequence:
    case Value::Type::kMapping: break;
  }
  return std::nullopt;
}

class ValueDecoder {
 public:
  ValueDecoder(const Document& doc, const DecodeOptions& options) : options_(options), guard_(doc, options.limits) {}

  Value Decode(const Node* raw) {
    const Node* n = guard_.Enter(raw);
    if (n == nullptr) return Value();
    switch (n->kind) {
      case Kind::kScalar:
      case Kind::kAlias: {
        auto v = ScalarValue(n);
        if (!v) {
          errors_.push_back(CannotUnmarshal(n, "interface {}"));
          return Value();
        }
        return *v;
      }
      case Kind::kSequence: {
        if (!guard_.Descend()) return Value();
        std::vector<Value> items;
        items.reserve(n->children().size());
        for (const Node* c : n->children()) items.push_back(Decode(c));
        guard_.Ascend();
        return Value::Sequence(std::move(items));
      }
      case Kind::kMapping: {
        if (!guard_.Descend()) return Value();
        Value::Members members;
        members.reserve(n->children().size() / 2);
        // Scalar keys by identity, so that a large mapping is not checked
        // member against member; collection keys are rare and compared.
        std::unordered_map<std::string, size_t> index;
        for (size_t i = 0; i + 1 < n->children().size(); i += 2) {
          Value key = Decode(n->children()[i]);
          Value value = Decode(n->children()[i + 1]);
          auto id = KeyId(key);
          auto it = members.end();
          if (id) {
            auto found = index.find(*id);
            if (found != index.end()) it = members.begin() + static_cast<std::ptrdiff_t>(found->second);
          } else {
            it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
          }
          if (it == members.end()) {
            if (id) index.emplace(std::move(*id), members.size());
            members.emplace_back(std::move(key), std::move(value));
          } else if (options_.strict) {
            errors_.push_back("line " + std::to_string(n->children()[i + 1]->line) + ": key " + key.GoSyntax() +
                              " already set in map");
          } else {
            it->second = std::move(value);
          }
        }
        guard_.Ascend();
        return Value::Mapping(std::move(members));
      }
    }
    return Value();
  }

  Error Finish() const { return UnmarshalErrors(guard_, errors_); }

 private:
  const DecodeOptions& options_;
  Guard guard_;
  std::vector<std::string> errors_;
};

// ---- writing ----

bool IsYaml11Word(std::string_view s) {
  static const char* const kWords[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO",
                                       "on", "On", "ON", "off", "Off", "OFF"};
  for (const char* w : kWords) {
    if (s == w) return true;
  }
  return false;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Whether an older-rules reader takes s for a number or a date: numbers
// with underscores, 0b/0o/0x in either case, sexagesimal 12:30, and
// 2006-01-02 with or without a time. Texts such as 1GB or 10.0.0.1 are none.
bool NumberOrDateToOlderReaders(std::string_view s) {
  std::string t;
  for (char c : s) {
    if (c != '_') t += c;
  }
  if (ResolvePlain(t) != Tag::kStr) return true;
  std::string_view u = t;
  if (!u.empty() && (u[0] == '-' || u[0] == '+')) u.remove_prefix(1);
  if (u.size() > 2 && u[0] == '0') {
    auto all = [&](auto pred) {
      for (char c : u.substr(2)) {
        if (!pred(c)) return false;
      }
      return true;
    };
    char b = u[1];
    if ((b == 'x' || b == 'X') && all([](char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }))
      return true;
    if ((b == 'o' || b == 'O') && all([](char c) { return c >= '0' && c <= '7'; })) return true;
    if ((b == 'b' || b == 'B') && all([](char c) { return c == '0' || c == '1'; })) return true;
  }
  // [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
  {
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i < s.size() && Digit(s[i])) {
      while (i < s.size() && (Digit(s[i]) || s[i] == '_')) ++i;
      int groups = 0;
      while (i < s.size() && s[i] == ':') {
        size_t j = i + 1, n = 0;
        while (j < s.size() && Digit(s[j]) && n < 2) ++j, ++n;
        if (n == 0 || (n == 2 && s[i + 1] > '5')) break;
        i = j;
        ++groups;
      }
      if (groups > 0 && i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && (Digit(s[i]) || s[i] == '_')) ++i;
      }
      if (groups > 0 && i == s.size()) return true;
    }
  }
  // [0-9]{4}-[0-9]{1,2}-[0-9]{1,2}, then the end or a time.
  {
    size_t i = 0;
    while (i < s.size() && i < 4 && Digit(s[i])) ++i;
    if (i == 4) {
      bool date = true;
      for (int part = 0; part < 2 && date; ++part) {
        if (i >= s.size() || s[i] != '-') {
          date = false;
          break;
        }
        size_t j = ++i;
        while (i < s.size() && i - j < 2 && Digit(s[i])) ++i;
        if (i == j) date = false;
      }
      if (date && (i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t')) return true;
    }
  }
  return false;
}

// Whether s can be written without quotes and read back as the same text,
// also by readers of the older YAML rules (yes/no words, 1_000, 12:30).
bool PlainSafe(std::string_view s) {
  if (s.empty() || ResolvePlain(s) != Tag::kStr || IsYaml11Word(s)) return false;
  unsigned char c0 = static_cast<unsigned char>(s[0]);
  if ((Digit(static_cast<char>(c0)) || c0 == '.' || c0 == '+' || c0 == '-') && NumberOrDateToOlderReaders(s)) {
    return false;
  }
  // The document markers, the merge key and the value indicator.
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "..." || s == "<<" || s == "=") return false;
  if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(static_cast<char>(c0)) != std::string_view::npos) {
    if (!((c0 == '?' || c0 == ':') && s.size() > 1 && s[1] != ' ')) return false;
  }
  if (c0 == '-' && (s.size() == 1 || s[1] == ' ')) return false;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // Beyond ASCII: only what prints as it is.
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t r = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!fmt::IsPrint(r)) return false;
    i += n;
  }
  return true;
}

void AppendDoubleQuoted(std::string& out, std::string_view s) {
  // Go's escapes are a subset of YAML's double-quoted ones, except \x for
  // bytes that are no UTF-8, which the reader refuses anyway.
  out += fmt::Quote(s);
}

std::string FloatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string t = json::FormatDouble(d).value_or("0");
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

void AppendFlow(std::string& out, const Value& v);

void AppendScalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: out += "null"; break;
    case Value::Type::kBool: out += v.AsBool() ? "true" : "false"; break;
    case Value::Type::kInt: out += std::to_string(v.AsInt()); break;
    case Value::Type::kUint: out += std::to_string(v.AsUint()); break;
    case Value::Type::kFloat: out += FloatText(v.AsFloat()); break;
    case Value::Type::kString:
      if (PlainSafe(v.AsString())) {
        out += v.AsString();
      } else {
        AppendDoubleQuoted(out, v.AsString());
      }
      break;
    case Value::Type::kSequence:
    case Value::Type::kMapping: AppendFlow(out, v); break;
  }
}

// The one-line form, for collections used as keys.
void AppendFlow(std::string& out, const Value& v) {
  if (v.type() == Value::Type::kSequence) {
    out += "[";
    for (size_t i = 0; i < v.Items().size(); ++i) {
      if (i) out += ", ";
      AppendFlow(out, v.Items()[i]);
    }
    out += "]";
  } else if (v.type() == Value::Type::kMapping) {
    out += "{";
    for (size_t i = 0; i < v.Entries().size(); ++i) {
      if (i) out += ", ";
      AppendFlow(out, v.Entries()[i].first);
      out += ": ";
      AppendFlow(out, v.Entries()[i].second);
    }
    out += "}";
  } else if (v.type() == Value::Type::kString) {
    // Inside brackets commas and brackets count: always quote.
    AppendDoubleQuoted(out, v.AsString());
  } else {
    AppendScalar(out, v);
  }
}

bool IsBlock(const Value& v) {
  return (v.type() == Value::Type::kSequence && !v.Items().empty()) ||
         (v.type() == Value::Type::kMapping && !v.Entries().empty());
}

void AppendInline(std::string& out, const Value& v) {
  if (v.type() == Value::Type::kSequence) {
    out += "[]";
  } else if (v.type() == Value::Type::kMapping) {
    out += "{}";
  } else {
    AppendScalar(out, v);
  }
}

// A non-empty collection at indent; with continued, its first line goes on
// the current line (after "- ").
void AppendBlock(std::string& out, const Value& v, size_t indent, bool continued) {
  bool first = true;
  auto lead = [&] {
    if (!(first && continued)) out.append(indent, ' ');
    first = false;
  };
  if (v.type() == Value::Type::kSequence) {
    for (const Value& item : v.Items()) {
      lead();
      out += "- ";
      if (IsBlock(item)) {
        AppendBlock(out, item, indent + 2, true);
      } else {
        AppendInline(out, item);
        out += "\n";
      }
    }
    return;
  }
  for (const auto& [key, value] : v.Entries()) {
    lead();
    AppendScalar(out, key);
    out += ":";
    if (!IsBlock(value)) {
      out += " ";
      AppendInline(out, value);
      out += "\n";
    } else {
      out += "\n";
      // List items stay at their key's indent.
      AppendBlock(out, value, value.type() == Value::Type::kSequence ? indent : indent + 2, false);
    }
  }
}

int TypeRank(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: return 0;
    case Value::Type::kBool: return 1;
    case Value::Type::kInt:
    case Value::Type::kUint:
    case Value::Type::kFloat: return 2;
    case Value::Type::kString: return 3;
    case Value::Type::kSequence: return 4;
    case Value::Type::kMapping: return 5;
  }
  return 6;
}

long double Number(const Value& v) {
  switch (v.type()) {
    case Value::Type::kInt: return static_cast<long double>(v.AsInt());
    case Value::Type::kUint: return static_cast<long double>(v.AsUint());
    case Value::Type::kFloat: return static_cast<long double>(v.AsFloat());
    default: return 0;
  }
}

bool KeyLess(const Value& a, const Value& b) {
  int ra = TypeRank(a), rb = TypeRank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    case 1: return a.AsBool() < b.AsBool();
    case 2: return Number(a) < Number(b);
    case 3: return a.AsString() < b.AsString();
    default: return false;
  }
}

}  // namespace

Result<Value> DecodeValue(const Document& doc, const DecodeOptions& options) {
  if (doc.root() == nullptr) return ErrEOF();
  ValueDecoder d(doc, options);
  Value v = d.Decode(doc.root());
  if (auto err = d.Finish(); err) return err;
  return v;
}

Result<Value> UnmarshalValue(std::string_view text, const DecodeOptions& options) {
  auto doc = Parse(text, options.limits);
  if (!doc.ok()) return doc.error();
  return DecodeValue(*doc, options);
}

std::string MarshalText(std::string_view s) {
  if (PlainSafe(s)) return std::string(s);
  std::string out;
  AppendDoubleQuoted(out, s);
  return out;
}

std::string Marshal(const Value& v) {
  std::string out;
  if (IsBlock(v)) {
    AppendBlock(out, v, 0, false);
  } else {
    AppendInline(out, v);
    out += "\n";
  }
  return out;
}

void SortKeys(Value& v) {
  if (v.type() == Value::Type::kSequence) {
    for (Value& item : v.Items()) SortKeys(item);
  } else if (v.type() == Value::Type::kMapping) {
    for (auto& [k, val] : v.Entries()) SortKeys(val);
    std::stable_sort(v.Entries().begin(), v.Entries().end(),
                     [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
  }
}

Result<std::string> JSONToYAML(std::string_view json) {
  // JSON is YAML: the YAML reader tells whole numbers from fractions and
  // reports bad text with its line.
  DecodeOptions lenient;
  lenient.strict = false;
  auto v = UnmarshalValue(json, lenient);
  if (!v.ok()) {
    if (v.error().Is(ErrEOF())) return std::string("null\n");
    return v.error();
  }
  SortKeys(*v);
  return Marshal(*v);
}

}  // namespace tarnwick::yaml
