/*
 * Implements the functions a template can call by name, and the table through which the executor
 * finds them. A function gets evaluated arguments and a Budget; it makes a text or list only if
 * that fits the room, and reports bytes and steps through the same object. When the room is too
 * small it sets overflow and returns a placeholder, so the caller must look at overflow before the
 * result. The caller also checks argument counts and declared types against the table first, and
 * code here that reads a[0] directly relies on that. The comparisons all come from one equality
 * and one less-than routine.
 */
#include "platform/gotemplate/builtins.h"

#include <algorithm>
#include <map>
#include <optional>

#include "platform/gotemplate/format.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::gotemplate::builtin {

// These names are more than message text: CallFunc compares them with a value's TypeName to accept
// or refuse an argument. The cast in the default branch holds only for the values shared with
// ArgType, so a further ParamType of its own needs its own case.
std::string ParamTypeName(ParamType t) {
  switch (t) {
    case ParamType::Reflect:
      return "reflect.Value";
    case ParamType::None:
      return "interface {}";
    default:
      return ArgTypeName(static_cast<ArgType>(t));
  }
}

namespace {

// Comparing or copying this many bytes costs one step.
constexpr uint64_t kBytesPerStep = 64;

// A text made by a function, if it fits the budget.
Result<Value> Made(Budget& b, std::string s) {
  // The room is compared but not reduced, so a function should pass its finished text through here
  // once. A text of exactly room bytes still fits.
  if (s.size() > b.room) {
    b.overflow = true;
    return Value();
  }
  b.made += s.size();
  // Integer division: a 200-byte text costs 3 steps, and one under 64 bytes costs nothing.
  b.cost += s.size() / kBytesPerStep;
  return Value::String(std::move(s));
}

Result<Value> Length(Budget&, Args a) {
  Value item = a[0];
  if (item.IsNil()) return Error("len of nil pointer");
  item = item.Unboxed();
  switch (item.kind()) {
    case Value::Kind::String:
      // Counts bytes, not characters: a text holding just é has length 2.
      return Value::Int(static_cast<int64_t>(item.AsString().size()));
    case Value::Kind::List:
      return Value::Int(static_cast<int64_t>(item.AsList().size()));
    case Value::Kind::Map:
      return Value::Int(static_cast<int64_t>(item.AsMap().size()));
    case Value::Kind::Invalid:
      return Error("len of nil pointer");
    default:
      return Error("len of type " + item.TypeName());
  }
}

// Accepts 0 up to and including cap, because a slice may end at the length itself; Index, which
// needs an existing element, refuses cap on its own.
Result<int64_t> IndexArg(const Value& index_in, size_t cap) {
  Value index = index_in.Unboxed();
  int64_t x;
  switch (index.kind()) {
    case Value::Kind::Int:
      x = index.AsInt();
      break;
    case Value::Kind::Uint:
      // A Uint above the int64_t maximum turns negative here, so the range check below refuses it:
      // 18446744073709551615 becomes -1.
      x = static_cast<int64_t>(index.AsUint());
      break;
    case Value::Kind::Invalid:
      return Error("cannot index slice/array with nil");
    default:
      return Error("cannot index slice/array with type " + index.TypeName());
  }
  if (x < 0 || static_cast<uint64_t>(x) > cap) return Error("index out of range: " + std::to_string(x));
  return x;
}

// A map's entry under key, by the map's key type: a text-keyed map takes
// texts only, any other takes a key of any type, found only under a key of
// the same type. A missing entry is the element type's zero, a nil.
Result<Value> MapIndex(const Map& m, const Value& key_in) {
  Value key = key_in.Unboxed();
  if (StringKeyed(m)) {
    if (!key.IsValid()) return Error("value is nil; should be of type string");
    if (key.kind() != Value::Kind::String) return Error("value has type " + key.TypeName() + "; should be string");
  } else if (!key.IsValid()) {
    key = Value::Nil();
  }
  auto it = m.find(key);
  // The lookup can land on a key that is equal in number but differs in being a byte or not. Those
  // are different types, so such a hit counts as a missing entry.
  if (it == m.end() || it->first.IsByte() != key.IsByte()) return Value::Nil();
  return it->second.Boxed();
}

Result<Value> Index(Budget&, Args a) {
  Value item = a[0].Unboxed();
  if (!item.IsValid()) return Error("index of untyped nil");
  // Each index goes one level down into the result of the one before. For a map of lists, the
  // arguments m "a" 2 first fetch the entry under "a", then its third element. A missing map key
  // leaves a nil, so a further index fails with "index of nil pointer"; with no index at all the
  // item itself comes back.
  for (size_t i = 1; i < a.size(); ++i) {
    if (item.IsNil()) return Error("index of nil pointer");
    item = item.Unboxed();
    switch (item.kind()) {
      case Value::Kind::List:
      case Value::Kind::String: {
        size_t len = item.kind() == Value::Kind::List ? item.AsList().size() : item.AsString().size();
        auto x = IndexArg(a[i], len);
        if (!x.ok()) return x.error();
        if (static_cast<size_t>(*x) >= len) return Error("index out of range: " + std::to_string(*x));
        if (item.kind() == Value::Kind::List) {
          item = item.AsList()[static_cast<size_t>(*x)].Boxed();
        } else {
          item = Value::Byte(static_cast<uint8_t>(item.AsString()[static_cast<size_t>(*x)]));
        }
        break;
      }
      case Value::Kind::Map: {
        auto v = MapIndex(item.AsMap(), a[i]);
        if (!v.ok()) return v;
        item = *v;
        break;
      }
      default:
        return Error("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

Result<Value> Slice(Budget& b, Args a) {
  Value item = a[0].Unboxed();
  if (!item.IsValid()) return Error("slice of untyped nil");
  size_t nidx = a.size() - 1;
  if (nidx > 3) return Error("too many slice indexes: " + std::to_string(nidx));
  size_t cap;
  switch (item.kind()) {
    case Value::Kind::String:
      if (nidx == 3) return Error("cannot 3-index slice a string");
      cap = item.AsString().size();
      break;
    case Value::Kind::List:
      cap = item.AsList().size();
      break;
    default:
      return Error("can't slice item of type " + item.TypeName());
  }
  // Defaults for indexes not given: from the start, up to the whole length. Slicing "abcd" with 1
  // and 3 sets the first two entries to 1 and 3 and yields "bc"; with 1 alone the end stays 4 and
  // yields "bcd".
  int64_t idx[3] = {0, static_cast<int64_t>(cap), 0};
  for (size_t i = 0; i < nidx; ++i) {
    auto x = IndexArg(a[i + 1], cap);
    if (!x.ok()) return x.error();
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return Error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // The third index is only checked for order and range. The result is a copy, so there is no
  // spare capacity for it to limit.
  if (nidx == 3 && idx[1] > idx[2]) {
    return Error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  auto from = static_cast<size_t>(idx[0]), to = static_cast<size_t>(idx[1]);
  if (item.kind() == Value::Kind::String) return Made(b, item.AsString().substr(from, to - from));
  // A list is charged for its Value slots, not for what the elements refer to, and the check comes
  // before the copy so that an oversized list is never built.
  const size_t bytes = (to - from) * sizeof(Value);
  if (bytes > b.room) {
    b.overflow = true;
    return Value();
  }
  b.made += bytes;
  b.cost += bytes / kBytesPerStep;
  const List& l = item.AsList();
  return Value::ListOf(List(l.begin() + static_cast<long>(from), l.begin() + static_cast<long>(to)));
}

enum class BasicKind { Invalid, Bool, Complex, Int, Float, String, Uint };

// Lists, maps, functions and no value at all end up as Invalid together; callers tell the last
// from the others with IsValid.
BasicKind Basic(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      return BasicKind::Bool;
    case Value::Kind::Int:
      return BasicKind::Int;
    case Value::Kind::Uint:
      return BasicKind::Uint;
    case Value::Kind::Float:
      return BasicKind::Float;
    case Value::Kind::Complex:
      return BasicKind::Complex;
    case Value::Kind::String:
      return BasicKind::String;
    default:
      return BasicKind::Invalid;
  }
}

const char* kBadComparisonType = "invalid type for comparison";
const char* kBadComparison = "incompatible types for comparison";

void CompareCost(Budget& b, const Value& x, const Value& y) {
  if (x.kind() == Value::Kind::String && y.kind() == Value::Kind::String) {
    // The shorter length bounds the work, since a comparison cannot go past the end of either
    // text.
    b.cost += std::min(x.AsString().size(), y.AsString().size()) / kBytesPerStep;
  }
}

// True as soon as the first argument equals one of the others, so eq 1 1 "x" is true and the
// mismatched "x" is never looked at, while eq 1 "x" is an error. A comparison with no value is
// false rather than an error.
Result<bool> EqBool(Budget& b, Args a) {
  Value arg1 = a[0].Unboxed();
  if (a.size() < 2) return Error("missing argument for comparison");
  BasicKind k1 = Basic(arg1);
  for (size_t i = 1; i < a.size(); ++i) {
    Value arg = a[i].Unboxed();
    BasicKind k2 = Basic(arg);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        // The sign test must come first: cast to unsigned, -1 would equal 18446744073709551615.
        truth = arg1.AsInt() >= 0 && static_cast<uint64_t>(arg1.AsInt()) == arg.AsUint();
      } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        truth = arg.AsInt() >= 0 && arg1.AsUint() == static_cast<uint64_t>(arg.AsInt());
      } else if (arg1.IsValid() && arg.IsValid()) {
        return Error(kBadComparison);
      }
    } else {
      switch (k1) {
        case BasicKind::Bool:
          truth = arg1.AsBool() == arg.AsBool();
          break;
        case BasicKind::Complex:
          truth = arg1.AsComplex() == arg.AsComplex();
          break;
        case BasicKind::Float:
          truth = arg1.AsFloat() == arg.AsFloat();
          break;
        case BasicKind::Int:
          truth = arg1.AsInt() == arg.AsInt();
          break;
        case BasicKind::String:
          CompareCost(b, arg1, arg);
          truth = arg1.AsString() == arg.AsString();
          break;
        case BasicKind::Uint:
          truth = arg1.AsUint() == arg.AsUint();
          break;
        default:
          // Two arguments without a basic kind are equal when neither holds a value, and unequal
          // when one does. If both hold a value they are lists, maps or the like, which is an
          // error whether or not the types agree.
          if (!arg1.IsValid() || !arg.IsValid()) {
            truth = arg1.IsValid() == arg.IsValid();
          } else if (arg1.TypeName() != arg.TypeName()) {
            return Error("non-comparable types " + Sprint({arg1}) + ": " + arg1.TypeName() + ", " + arg.TypeName() +
                         ": " + Sprint({arg}));
          } else {
            return Error("non-comparable type " + Sprint({arg}) + ": " + arg.TypeName());
          }
      }
    }
    if (truth) return true;
  }
  return false;
}

Result<bool> LtBool(Budget& b, const Value& a1, const Value& a2) {
  Value arg1 = a1.Unboxed(), arg2 = a2.Unboxed();
  BasicKind k1 = Basic(arg1);
  if (k1 == BasicKind::Invalid) return Error(kBadComparisonType);
  BasicKind k2 = Basic(arg2);
  if (k2 == BasicKind::Invalid) return Error(kBadComparisonType);
  if (k1 != k2) {
    if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
      // A negative Int is below any Uint, so it is settled before the cast, which would turn it
      // into a huge number.
      return arg1.AsInt() < 0 || static_cast<uint64_t>(arg1.AsInt()) < arg2.AsUint();
    }
    if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
      return arg2.AsInt() >= 0 && arg1.AsUint() < static_cast<uint64_t>(arg2.AsInt());
    }
    return Error(kBadComparison);
  }
  switch (k1) {
    case BasicKind::Float:
      return arg1.AsFloat() < arg2.AsFloat();
    case BasicKind::Int:
      return arg1.AsInt() < arg2.AsInt();
    case BasicKind::String:
      CompareCost(b, arg1, arg2);
      return arg1.AsString() < arg2.AsString();
    case BasicKind::Uint:
      return arg1.AsUint() < arg2.AsUint();
    default:
      // Booleans and complex numbers have no order.
      return Error(kBadComparisonType);
  }
}

// Less-than runs first, so its errors decide: two booleans can be equal but have no order, and
// fail here. Equal texts are compared, and charged, twice.
Result<bool> LeBool(Budget& b, const Value& x, const Value& y) {
  auto lt = LtBool(b, x, y);
  if (!lt.ok() || *lt) return lt;
  const Value pair[] = {x, y};
  return EqBool(b, pair);
}

Result<Value> FromBool(const Result<bool>& r, bool negate = false) {
  if (!r.ok()) return r.error();
  // Negation is applied to a successful result only; an error passes through as it is. This is how
  // ge is made from less-than, and gt from less-or-equal.
  return Value::Bool(*r != negate);
}

// The text of html, js and urlquery: one text as it is, anything else
// printed as print would, no value as "<no value>"; nullopt when that
// passes the budget.
std::optional<std::string> EvalArgs(Budget& b, Args a) {
  // The single text is returned without looking at the room; the escaper's own stop and Made
  // enforce it afterwards.
  if (a.size() == 1 && a[0].Unboxed().kind() == Value::Kind::String) return a[0].Unboxed().AsString();
  std::vector<Value> printable;
  printable.reserve(a.size());
  for (const auto& v : a) {
    Value u = v.Unboxed();
    printable.push_back(u.IsValid() ? u : Value::String("<no value>"));
  }
  std::string s;
  if (!AppendSprint(s, printable, b.room)) {
    b.overflow = true;
    return std::nullopt;
  }
  return s;
}

// The escapers stop once their text passes room; Made then refuses it.
std::string HTMLEscape(std::string_view s, size_t room) {
  // Reserves the input's size as a lower guess. Bytes from 0x80 up match no case below and are
  // copied, so multi-byte characters stay whole; a zero byte is replaced by the three bytes of
  // U+FFFD.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size() && out.size() <= room; ++i) {
    const char c = s[i];
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void AppendHex4(std::string& out, uint32_t v) {
  const char* hex = "0123456789ABCDEF";
  // Takes four bits at a time from the top, keeping leading zeros: 0x0A gives 000A.
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

std::string JSEscape(std::string_view s, size_t room) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size() && out.size() <= room) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < ' ') {
            out += "\\u";
            AppendHex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t r;
    // The width w is in bytes, so a printable character is copied from the source as it stands and
    // i moves on to the next one.
    size_t w = utf8::DecodeRune(s, i, r);
    if (utf8::IsPrint(r)) {
      out.append(s.substr(i, w));
    } else {
      out += "\\u";
      AppendHex4(out, r);
    }
    i += w;
  }
  return out;
}

// Works on bytes, so a multi-byte character becomes several escapes: "a b/é" gives a+b%2F%C3%A9.
std::string QueryEscape(std::string_view s, size_t room) {
  const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size() && out.size() <= room; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

template <std::string (*Escape)(std::string_view, size_t)>
Result<Value> Escaper(Budget& b, Args a) {
  auto text = EvalArgs(b, a);
  // EvalArgs has already set overflow here, so the value returned is a placeholder for the caller
  // to discard.
  if (!text) return Value();
  return Made(b, Escape(*text, b.room));
}

// call's own checks of the function value and its arguments; the executor
// puts the callee's text first.
Result<Value> CallFunc(Budget&, Args a) {
  // The argument layout is the callee's text, then the function, then its own arguments, hence the
  // offsets of 2 below.
  const std::string& name = a[0].AsString();
  Value fn = a[1].Unboxed();
  if (!fn.IsValid()) return Error("call of nil");
  if (fn.kind() != Value::Kind::Func) return Error("non-function " + name + " of type " + fn.TypeName());
  const Function& f = fn.AsFunc();
  size_t num_in = f.params.size();
  size_t nargs = a.size() - 2;
  if (f.variadic) {
    if (nargs < num_in - 1) {
      return Error("wrong number of args for " + name + ": got " + std::to_string(nargs) + " want at least " +
                   std::to_string(num_in - 1));
    }
  } else if (nargs != num_in) {
    return Error("wrong number of args for " + name + ": got " + std::to_string(nargs) + " want " +
                 std::to_string(num_in));
  }
  std::vector<Value> argv;
  argv.reserve(nargs);
  for (size_t i = 0; i < nargs; ++i) {
    Value arg = a[i + 2].Unboxed();
    // In a variadic function the last parameter type repeats. With parameters String and Int,
    // argument 0 is checked as String and arguments 1, 2 and onward as Int.
    ArgType t = (!f.variadic || i < num_in - 1) ? f.params[i] : f.params.back();
    ParamType pt = FromArgType(t);
    std::string tname = ParamTypeName(pt);
    if (!arg.IsValid()) {
      if (pt != ParamType::Any) {
        return Error("arg " + std::to_string(i) + ": value is nil; should be of type " + tname);
      }
      arg = Value::Nil();
    } else if (pt != ParamType::Any && arg.TypeName() != tname) {
      return Error("arg " + std::to_string(i) + ": value has type " + arg.TypeName() + "; should be " + tname);
    }
    argv.push_back(arg);
  }
  return f.call(argv);
}

Result<Value> Print(Budget& b, Args a) {
  std::string s;
  if (!AppendSprint(s, a, b.room)) {
    b.overflow = true;
    return Value();
  }
  return Made(b, std::move(s));
}

Result<Value> Println(Budget& b, Args a) {
  std::string s;
  if (!AppendSprintln(s, a, b.room)) {
    b.overflow = true;
    return Value();
  }
  return Made(b, std::move(s));
}

Result<Value> Printf(Budget& b, Args a) {
  std::string s;
  // Reading the format as a text relies on the table's String type for the first parameter, which
  // the executor has checked by now.
  if (!AppendSprintf(s, a[0].AsString(), a.subspan(1), b.room)) {
    b.overflow = true;
    return Value();
  }
  return Made(b, std::move(s));
}

using P = ParamType;

const std::map<std::string, Builtin, std::less<>>& Table() {
  // Built on first use and never freed, so pointers to its entries stay valid until the process
  // ends, even while other statics are set up or destroyed. A variadic entry needs one argument
  // fewer than it lists: eq lists two and accepts one, which is why EqBool checks for the second
  // itself. The transparent std::less<> lets Find search with a string_view without building a
  // string.
  static const auto* table = new std::map<std::string, Builtin, std::less<>>{
      {"and", {{P::Reflect, P::Reflect}, true, nullptr}},
      {"or", {{P::Reflect, P::Reflect}, true, nullptr}},
      {"call", {{P::Reflect, P::Reflect}, true, CallFunc}},
      {"html", {{P::Any}, true, Escaper<HTMLEscape>}},
      {"index", {{P::Reflect, P::Reflect}, true, Index}},
      {"slice", {{P::Reflect, P::Reflect}, true, Slice}},
      {"js", {{P::Any}, true, Escaper<JSEscape>}},
      {"len", {{P::Reflect}, false, Length}},
      {"not", {{P::Reflect}, false, [](Budget&, Args a) -> Result<Value> { return Value::Bool(!a[0].Truth()); }}},
      {"print", {{P::Any}, true, Print}},
      {"printf", {{P::String, P::Any}, true, Printf}},
      {"println", {{P::Any}, true, Println}},
      {"urlquery", {{P::Any}, true, Escaper<QueryEscape>}},
      {"eq", {{P::Reflect, P::Reflect}, true, [](Budget& b, Args a) { return FromBool(EqBool(b, a)); }}},
      {"ge",
       {{P::Reflect, P::Reflect}, false,
        [](Budget& b, Args a) { return FromBool(LtBool(b, a[0], a[1]), true); }}},
      {"gt",
       {{P::Reflect, P::Reflect}, false,
        [](Budget& b, Args a) { return FromBool(LeBool(b, a[0], a[1]), true); }}},
      {"le", {{P::Reflect, P::Reflect}, false, [](Budget& b, Args a) { return FromBool(LeBool(b, a[0], a[1])); }}},
      {"lt", {{P::Reflect, P::Reflect}, false, [](Budget& b, Args a) { return FromBool(LtBool(b, a[0], a[1])); }}},
      {"ne",
       {{P::Reflect, P::Reflect}, false, [](Budget& b, Args a) { return FromBool(EqBool(b, a), true); }}},
  };
  return *table;
}

}  // namespace

// Returns the table's own entry rather than a copy: the executor recognises and, or and call by
// comparing these pointers.
const Builtin* Find(std::string_view name) {
  const auto& t = Table();
  auto it = t.find(name);
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace tarnwick::gotemplate::builtin
