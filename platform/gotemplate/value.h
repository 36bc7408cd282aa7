#pragma once

// The values a template works on: what a YAML reader produces (texts,
// numbers, booleans, lists, maps, null), complex numbers from constants,
// and functions for `call` and the caller's function table.
//
// Values taken out of a list or a map are "boxed", as elements of Go's
// []interface{} and map[...]interface{} are: a boxed value reads and prints
// like the value inside, but error texts name its type as "interface {}",
// and a null element is a boxed nil, distinct from "no value".
//
// A map's Go type follows its keys, as a YAML reader types the maps it
// makes: map[string]interface {} when every key is a text (or it has none),
// map[interface {}]interface {} otherwise. Type names, %#v, index and key
// lookups all go by that type.
//
// Copies are cheap: texts, lists, maps and functions are shared.

#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::gotemplate {

class Value;

// Map keys are ordered the way the language orders them when it ranges over
// a map or prints one: by type (nil, booleans, integers, unsigned, floats,
// texts), then by value. Texts can be looked up as string_view.
struct KeyLess {
  using is_transparent = void;
  bool operator()(const Value& a, const Value& b) const;
  bool operator()(const Value& a, std::string_view b) const;
  bool operator()(std::string_view a, const Value& b) const;
};

using List = std::vector<Value>;
using Map = std::map<Value, Value, KeyLess>;

// The declared type of a function parameter; a value of another type is
// refused before the call.
enum class ArgType { Any, String, Int, Float, Bool };

// The Go name of the type: "string", "int", "float64", "bool" or
// "interface {}".
std::string ArgTypeName(ArgType t);

struct Function {
  std::vector<ArgType> params;
  // The last parameter takes any number of arguments.
  bool variadic = false;
  // Gets the arguments already checked against params.
  std::function<Result<Value>(const std::vector<Value>& args)> call;
};

using FuncMap = std::map<std::string, Function, std::less<>>;

class Value {
 public:
  enum class Kind : uint8_t { Invalid, Nil, Bool, Int, Uint, Float, Complex, String, List, Map, Func };

  // No value at all (Go's invalid reflect.Value): what a missing key reads
  // as, printed "<no value>".
  Value() = default;

  static Value Nil();
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  static Value Byte(uint8_t b);
  static Value Float(double d);
  static Value Complex(std::complex<double> c);
  static Value String(std::string s);
  static Value ListOf(List items);
  static Value ListOf(std::shared_ptr<List> items);
  static Value MapOf(Map entries);
  static Value MapOf(std::shared_ptr<Map> entries);
  static Value FuncOf(Function f);

  Kind kind() const { return kind_; }
  bool IsValid() const { return kind() != Kind::Invalid; }
  bool IsNil() const { return kind() == Kind::Nil; }
  bool IsBoxed() const { return boxed_ || kind() == Kind::Nil; }
  // uint8 (a byte taken from a text) rather than uint64.
  bool IsByte() const { return byte_; }

  // Each accessor only for the kind it names.
  bool AsBool() const { return s_.b; }
  int64_t AsInt() const { return s_.i; }
  uint64_t AsUint() const { return s_.u; }
  double AsFloat() const { return s_.d; }
  std::complex<double> AsComplex() const { return {s_.c[0], s_.c[1]}; }
  const std::string& AsString() const { return *static_cast<const std::string*>(ref_.get()); }
  const List& AsList() const { return *static_cast<const List*>(ref_.get()); }
  const Map& AsMap() const { return *static_cast<const Map*>(ref_.get()); }
  std::shared_ptr<Map> MapPtr() const { return std::static_pointer_cast<Map>(ref_); }
  const Function& AsFunc() const { return *static_cast<const Function*>(ref_.get()); }

  // The same value as an element of a list or map.
  Value Boxed() const {
    Value v = *this;
    if (v.IsValid()) v.boxed_ = true;
    return v;
  }
  // The value inside the box; a boxed nil becomes no value.
  Value Unboxed() const {
    if (kind() == Kind::Nil) return Value();
    Value v = *this;
    v.boxed_ = false;
    return v;
  }

  // The Go type name of the value inside, as fmt's %T prints it; "<nil>"
  // for nil and no value.
  std::string TypeName() const;
  // The type name as the language's errors give it: "interface {}" for a
  // boxed value.
  std::string StaticTypeName() const;

  // The truth of if, with, and, or and not.
  bool Truth() const;

  // Same kind (uint8 apart from uint64) and same value; lists and maps
  // element by element, functions by identity.
  bool operator==(const Value& other) const;

 private:
  explicit Value(Kind k) : kind_(k) {}

  // Scalars in place; texts, lists, maps and functions shared: copies only
  // touch a count.
  Kind kind_ = Kind::Invalid;
  bool boxed_ = false;
  bool byte_ = false;
  union Scalar {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    double c[2];
  } s_{};
  std::shared_ptr<void> ref_;
};

namespace detail {

constexpr int kStringRank = 6;

inline int KeyRank(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Invalid:
    case Value::Kind::Nil:
      return 0;
    case Value::Kind::Bool:
      return 1;
    case Value::Kind::Int:
      return 2;
    case Value::Kind::Uint:
      return 3;
    case Value::Kind::Float:
      return 4;
    case Value::Kind::Complex:
      return 5;
    case Value::Kind::String:
      return kStringRank;
    default:
      return 7;
  }
}

// Map keys are short and mostly differ early: compared in place.
inline bool TextLess(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool ScalarLess(const Value& a, const Value& b);

}  // namespace detail

inline bool KeyLess::operator()(const Value& a, const Value& b) const {
  int ra = detail::KeyRank(a), rb = detail::KeyRank(b);
  if (ra != rb) return ra < rb;
  if (ra == detail::kStringRank) return detail::TextLess(a.AsString(), b.AsString());
  return detail::ScalarLess(a, b);
}

inline bool KeyLess::operator()(const Value& a, std::string_view b) const {
  int r = detail::KeyRank(a);
  if (r != detail::kStringRank) return r < detail::kStringRank;
  return detail::TextLess(a.AsString(), b);
}

inline bool KeyLess::operator()(std::string_view a, const Value& b) const {
  int r = detail::KeyRank(b);
  if (r != detail::kStringRank) return detail::kStringRank < r;
  return detail::TextLess(a, b.AsString());
}

// Whether a map's type is map[string]interface {}: its keys are all texts.
inline bool StringKeyed(const Map& m) { return m.empty() || m.begin()->first.kind() == Value::Kind::String; }

}  // namespace tarnwick::gotemplate
