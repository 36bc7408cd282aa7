/*
 * Builds tagged values and derives their Go type names, truth, equality and scalar order. Each
 * factory sets the kind and then the matching storage: scalars sit inline in s_, while strings,
 * lists, maps and functions are held through a shared pointer in ref_. The other methods switch on
 * kind() to choose the accessor, so tag and storage must always agree.
 */
#include "platform/gotemplate/value.h"

#include <cmath>

namespace tarnwick::gotemplate {

std::string ArgTypeName(ArgType t) {
  switch (t) {
    case ArgType::String:
      return "string";
    case ArgType::Int:
      return "int";
    case ArgType::Float:
      return "float64";
    case ArgType::Bool:
      return "bool";
    case ArgType::Any:
      // Leaves the switch so that Any shares the final return with values outside the enumeration.
      break;
  }
  return "interface {}";
}

namespace detail {

// Keys of one rank other than texts.
bool ScalarLess(const Value& a, const Value& b) {
  // Only a's kind picks the branch and b is read through the same accessor, so both must be of one
  // kind. Kinds without a branch are less in neither direction and so count as equivalent.
  switch (a.kind()) {
    case Value::Kind::Bool:
      return !a.AsBool() && b.AsBool();
    case Value::Kind::Int:
      return a.AsInt() < b.AsInt();
    case Value::Kind::Uint:
      return a.AsUint() < b.AsUint();
    case Value::Kind::Float: {
      // Plain < would make NaN equivalent to every number and break the strict ordering that
      // sorting needs. Here two NaNs are equivalent and a single NaN precedes any number.
      double x = a.AsFloat(), y = b.AsFloat();
      // NaN sorts first, as fmt orders it.
      if (std::isnan(x)) return !std::isnan(y);
      if (std::isnan(y)) return false;
      return x < y;
    }
    case Value::Kind::Complex: {
      auto x = a.AsComplex(), y = b.AsComplex();
      // The imaginary part only breaks ties: 1+5i comes before 2+0i, and 1+2i before 1+5i.
      if (x.real() != y.real()) return x.real() < y.real();
      return x.imag() < y.imag();
    }
    default:
      return false;
  }
}

}  // namespace detail

Value Value::Nil() { return Value(Kind::Nil); }
Value Value::Bool(bool b) {
  Value v(Kind::Bool);
  v.s_.b = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v(Kind::Int);
  v.s_.i = i;
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v(Kind::Uint);
  v.s_.u = u;
  return v;
}
Value Value::Byte(uint8_t b) {
  // A byte keeps the kind Uint, so ordering and truth treat it as any unsigned number; the flag
  // matters to TypeName and equality.
  Value v = Uint(b);
  v.byte_ = true;
  return v;
}
Value Value::Float(double d) {
  Value v(Kind::Float);
  v.s_.d = d;
  return v;
}
Value Value::Complex(std::complex<double> c) {
  Value v(Kind::Complex);
  v.s_.c[0] = c.real();
  v.s_.c[1] = c.imag();
  return v;
}
Value Value::String(std::string s) {
  Value v(Kind::String);
  v.ref_ = std::make_shared<std::string>(std::move(s));
  return v;
}
Value Value::ListOf(List items) { return ListOf(std::make_shared<List>(std::move(items))); }
// Takes over the caller's list without copying its items, so changes made through another pointer
// to it show in this value.
Value Value::ListOf(std::shared_ptr<List> items) {
  Value v(Kind::List);
  v.ref_ = std::move(items);
  return v;
}
Value Value::MapOf(Map entries) { return MapOf(std::make_shared<Map>(std::move(entries))); }
Value Value::MapOf(std::shared_ptr<Map> entries) {
  Value v(Kind::Map);
  v.ref_ = std::move(entries);
  return v;
}
Value Value::FuncOf(Function f) {
  Value v(Kind::Func);
  // Each call allocates a new Function, whose address later serves as its identity in operator==.
  v.ref_ = std::make_shared<Function>(std::move(f));
  return v;
}

std::string Value::TypeName() const {
  switch (kind()) {
    case Kind::Invalid:
    case Kind::Nil:
      return "<nil>";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Uint:
      return byte_ ? "uint8" : "uint64";
    case Kind::Float:
      return "float64";
    case Kind::Complex:
      return "complex128";
    case Kind::String:
      return "string";
    case Kind::List:
      return "[]interface {}";
    case Kind::Map:
      // The key type is worked out from the map on each call, not stored with the value.
      return StringKeyed(AsMap()) ? "map[string]interface {}" : "map[interface {}]interface {}";
    case Kind::Func: {
      const Function& f = AsFunc();
      std::string out = "func(";
      for (size_t i = 0; i < f.params.size(); ++i) {
        if (i) out += ", ";
        // Only the last parameter is marked: a variadic function with String and Any gives
        // "func(string, ...interface {}) (interface {}, error)".
        if (f.variadic && i + 1 == f.params.size()) out += "...";
        out += ArgTypeName(f.params[i]);
      }
      return out + ") (interface {}, error)";
    }
  }
  return "";
}

std::string Value::StaticTypeName() const {
  // A boxed value reports the interface type and hides the type of what it holds, which TypeName
  // still gives.
  if (IsBoxed()) return "interface {}";
  return TypeName();
}

bool Value::Truth() const {
  switch (kind()) {
    case Kind::Invalid:
    case Kind::Nil:
      return false;
    case Kind::Bool:
      return AsBool();
    case Kind::Int:
      return AsInt() != 0;
    case Kind::Uint:
      return AsUint() != 0;
    case Kind::Float:
      // NaN differs from 0 and is therefore true, while negative zero is false.
      return AsFloat() != 0;
    case Kind::Complex:
      return AsComplex() != std::complex<double>();
    case Kind::String:
      return !AsString().empty();
    case Kind::List:
      return !AsList().empty();
    case Kind::Map:
      return !AsMap().empty();
    case Kind::Func:
      return true;
  }
  return false;
}

bool Value::operator==(const Value& other) const {
  // Numbers are not converted: Int(1) differs from Uint(1), and Byte(1) from Uint(1). Past this
  // check both sides can be read with the same accessor.
  if (kind() != other.kind() || byte_ != other.byte_) return false;
  switch (kind()) {
    case Kind::Invalid:
    case Kind::Nil:
      return true;
    case Kind::Bool:
      return AsBool() == other.AsBool();
    case Kind::Int:
      return AsInt() == other.AsInt();
    case Kind::Uint:
      return AsUint() == other.AsUint();
    case Kind::Float:
      // NaN is unequal even to itself here, although ScalarLess treats two NaNs as equivalent.
      return AsFloat() == other.AsFloat();
    case Kind::Complex:
      return AsComplex() == other.AsComplex();
    case Kind::String:
      return AsString() == other.AsString();
    case Kind::List:
      return AsList() == other.AsList();
    case Kind::Map:
      return AsMap() == other.AsMap();
    case Kind::Func:
      // Functions compare by address, so two values made by separate FuncOf calls differ even when
      // built from the same function.
      return &AsFunc() == &other.AsFunc();
  }
  return false;
}

}  // namespace tarnwick::gotemplate
