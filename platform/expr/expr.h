#pragma once

// A small expression language for rules over records: literals (nil, true,
// false, numbers, 'text' and "text"), names from an environment, member
// access (a.B), indexing (a[i], m['k']), calls of environment functions,
// the built-ins len, all, any and none (all(list, {# > 0})), unary
// not/!/-, arithmetic, comparisons, in / not in, and/&&, or/|| and the
// conditional c ? a : b.
//
// Values are dynamic. Compiling checks only the names against an
// environment, so a compiled program can run against any environment that
// binds the same names. Failures carry their place in the source:
//   message (line:column)
//    | the source line
//    | ....^

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::expr {

class Value;
class Record;
struct Function;
struct Map;

enum class Kind { kNil, kBool, kInt, kUint, kFloat, kText, kList, kMap, kRecord, kFunction, kError };

// A record whose members the language reads by name (a.Member). The engine
// over protobuf messages implements it; the language knows nothing else.
class Record {
 public:
  virtual ~Record() = default;
  virtual std::string TypeName() const = 0;
  // The member called name, or nothing when the record has no such member.
  virtual std::optional<Value> Member(std::string_view name) const = 0;
  // The default text form, "{member member ...}".
  virtual std::string String() const = 0;
  // Records are equal when they stand for the same object.
  virtual const void* Identity() const { return this; }
};

class Value {
 public:
  // nil
  Value() = default;

  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  static Value Float(double d);
  static Value Text(std::string s);
  static Value List(std::vector<Value> items);
  static Value TextList(const std::vector<std::string>& items);
  // Entries are sorted by key; of repeated keys the last one stays.
  static Value MapOf(std::vector<std::pair<Value, Value>> entries);
  // A null record is nil: an absent optional record compares equal to nil.
  static Value RecordOf(std::shared_ptr<const Record> record);
  static Value Func(std::shared_ptr<const Function> fn);
  // An error as a value, as a function may return it for the caller to judge.
  static Value Err(Error err);

  Kind kind() const;
  bool IsNil() const { return kind() == Kind::kNil; }
  bool IsInteger() const { return kind() == Kind::kInt || kind() == Kind::kUint; }
  bool IsNumber() const { return IsInteger() || kind() == Kind::kFloat; }

  // Accessors; each requires the matching kind.
  bool AsBool() const;
  int64_t AsInt() const;
  uint64_t AsUint() const;
  double AsFloat() const;
  const std::string& AsText() const;
  const std::vector<Value>& AsList() const;
  const Map& AsMap() const;
  const Record& AsRecord() const;
  const std::shared_ptr<const Function>& AsFunction() const;
  const Error& AsError() const;

  // The kind's name in failure texts: nil, bool, int, uint, float, text,
  // list, map, function, error, or the record's type name.
  std::string TypeName() const;

  // The default text form: text unchanged, numbers in decimal, true/false,
  // "<nil>", "[a b]" for lists, "map[k:v k2:v2]" in key order for maps.
  std::string String() const;

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string,
                               std::shared_ptr<const std::vector<Value>>, std::shared_ptr<const Map>,
                               std::shared_ptr<const Record>, std::shared_ptr<const Function>, Error>;
  explicit Value(Storage s) : v_(std::move(s)) {}
  Storage v_;
};

// Equality as the language's == sees it: numbers by value whatever their
// width and signedness, lists and maps element by element, records by
// identity.
bool Equal(const Value& a, const Value& b);

// A total order on values, used for map keys: numbers by value, texts by
// bytes; values of different kinds by kind.
bool KeyLess(const Value& a, const Value& b);

struct Map {
  std::vector<std::pair<Value, Value>> entries;  // sorted by KeyLess
  const Value* Find(const Value& key) const;
};

// A function callable from expressions. Failures it returns come back from
// Run with the place of the call.
struct Function {
  using Call = std::function<Result<Value>(std::span<const Value> args)>;
  std::string name;
  int min_args = 0;
  int max_args = -1;  // -1: any number
  Call call;
};

// A function value taking between min_args and max_args (-1: unbounded)
// arguments.
Value Func(std::string name, int min_args, int max_args, Function::Call call);

// Conversion between values and the C++ types of typed functions.
template <typename T>
struct Convert;

template <>
struct Convert<Value> {
  static Result<Value> From(const Value& v) { return v; }
  static Value To(Value v) { return v; }
};
template <>
struct Convert<bool> {
  static Result<bool> From(const Value& v);
  static Value To(bool b) { return Value::Bool(b); }
};
template <>
struct Convert<int64_t> {
  static Result<int64_t> From(const Value& v);
  static Value To(int64_t i) { return Value::Int(i); }
};
template <>
struct Convert<uint64_t> {
  static Result<uint64_t> From(const Value& v);
  static Value To(uint64_t u) { return Value::Uint(u); }
};
template <>
struct Convert<int32_t> {
  static Result<int32_t> From(const Value& v);
  static Value To(int32_t i) { return Value::Int(i); }
};
template <>
struct Convert<uint32_t> {
  static Result<uint32_t> From(const Value& v);
  static Value To(uint32_t u) { return Value::Uint(u); }
};
template <>
struct Convert<double> {
  static Result<double> From(const Value& v);
  static Value To(double d) { return Value::Float(d); }
};
template <>
struct Convert<std::string> {
  static Result<std::string> From(const Value& v);
  static Value To(std::string s) { return Value::Text(std::move(s)); }
};
// A text argument read in place, for the length of the call.
template <>
struct Convert<std::string_view> {
  static Result<std::string_view> From(const Value& v);
  static Value To(std::string_view s) { return Value::Text(std::string(s)); }
};
template <>
struct Convert<std::vector<std::string>> {
  static Result<std::vector<std::string>> From(const Value& v);
  static Value To(const std::vector<std::string>& l);
};
template <>
struct Convert<std::vector<Value>> {
  static Result<std::vector<Value>> From(const Value& v);
  static Value To(std::vector<Value> l) { return Value::List(std::move(l)); }
};

namespace detail {
Error ArgumentError(size_t index, const Error& cause);

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {
  using type = T;
};

template <typename R, typename... A, size_t... I>
Result<Value> CallTyped(const std::function<R(A...)>& f, std::span<const Value> args, std::index_sequence<I...>) {
  (void)args;
  std::tuple<Result<std::decay_t<A>>...> conv{Convert<std::decay_t<A>>::From(args[I])...};
  Error err;
  ((err || std::get<I>(conv).ok() ? void() : void(err = ArgumentError(I + 1, std::get<I>(conv).error()))), ...);
  if (err) return err;
  if constexpr (IsResult<R>::value) {
    R r = f(std::move(*std::get<I>(conv))...);
    if (!r.ok()) return r.error();
    return Convert<typename IsResult<R>::type>::To(std::move(*r));
  } else {
    return Convert<std::decay_t<R>>::To(f(std::move(*std::get<I>(conv))...));
  }
}

template <typename R, typename... A>
Value MakeTyped(std::string name, std::function<R(A...)> fn) {
  constexpr int n = static_cast<int>(sizeof...(A));
  return Func(std::move(name), n, n, [fn = std::move(fn)](std::span<const Value> args) -> Result<Value> {
    return CallTyped(fn, args, std::index_sequence_for<A...>{});
  });
}
}  // namespace detail

// A function value from a callable with typed parameters and result (the
// types of Convert, or Result<T> of them to fail). Arguments of the wrong
// type fail the call.
template <typename F>
Value TypedFunc(std::string name, F f) {
  return detail::MakeTyped(std::move(name), std::function{std::move(f)});
}

// Names and their values for compiling and running.
using Env = std::unordered_map<std::string, Value>;

class Bound;

// A compiled expression; cheap to copy and safe to run from several
// threads at once.
class Program {
 public:
  const std::string& Source() const;

 private:
  struct Impl;
  explicit Program(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend Result<Program> Compile(std::string_view text, const Env& env);
  friend Result<Value> Run(const Program& program, const Env& env);
  friend Bound Bind(const Program& program, const Env& env);
  friend Result<Value> Run(const Bound& bound);
  friend Result<Value> Run(const Bound& bound, uint64_t* read);
  friend uint64_t NameBit(const Bound& bound, std::string_view name);
};

// A program whose names were looked up in one environment once, for runs
// that would otherwise look each of them up every time. The environment
// must outlive it and keep every name it had (values may change); names it
// lacked are looked up on each run.
class Bound {
 private:
  Bound(Program program, const Env& env) : program_(std::move(program)), env_(&env) {}
  Program program_;
  const Env* env_;
  std::vector<const Value*> slots_;
  friend Bound Bind(const Program& program, const Env& env);
  friend Result<Value> Run(const Bound& bound);
  friend Result<Value> Run(const Bound& bound, uint64_t* read);
  friend uint64_t NameBit(const Bound& bound, std::string_view name);
};

// Parses text and checks that every name it uses is bound in env (or is a
// built-in).
Result<Program> Compile(std::string_view text, const Env& env);

// Evaluates program with the names bound in env.
Result<Value> Run(const Program& program, const Env& env);

Bound Bind(const Program& program, const Env& env);
// Evaluates the program with its environment's names as they are now.
Result<Value> Run(const Bound& bound);
// The same, adding to *read the bits (NameBit) of the names the run read.
Result<Value> Run(const Bound& bound, uint64_t* read);
// The bit of one of the program's names in what a run reads; none for a
// name it does not use. Past 64 names, a read of a later one sets every
// bit and the later ones have no bit (NameBit gives none).
uint64_t NameBit(const Bound& bound, std::string_view name);

// Compile and Run in one step.
Result<Value> Eval(std::string_view text, const Env& env);

}  // namespace tarnwick::expr
