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
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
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

// A value is a tag byte and 16 bytes: scalars and texts that refer to
// characters elsewhere are held as bits and copied as such; owned texts and
// the composite kinds share what they hold by a reference count.
class Value {
 public:
  // nil
  Value() noexcept { SetWords(0, 0); }
  Value(const Value& o) : tag_(o.tag_) {
    if (tag_ >= kTagShared) {
      new (bytes_) SharedPtr(o.Shared());
    } else {
      CopyWords(o);
      if (tag_ == kTagOwnedText) RetainText();
    }
  }
  Value(Value&& o) noexcept : tag_(o.tag_) { Steal(o); }
  Value& operator=(const Value& o) {
    if (this != &o) *this = Value(o);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      if (tag_ > kTagView) Release();
      tag_ = o.tag_;
      Steal(o);
    }
    return *this;
  }
  ~Value() {
    if (tag_ > kTagView) Release();
  }

  static Value Bool(bool b) { return Value(Kind::kBool, b); }
  static Value Int(int64_t i) { return Value(Kind::kInt, i); }
  static Value Uint(uint64_t u) { return Value(Kind::kUint, u); }
  static Value Float(double d) { return Value(Kind::kFloat, d); }
  static Value Text(std::string_view s);
  // A text over characters it does not own: they must outlive every copy
  // of the value. It is in every respect the text of the same bytes.
  static Value TextView(std::string_view s) {
    Value v;
    v.tag_ = kTagView;
    v.SetWords(reinterpret_cast<uintptr_t>(s.data()), s.size());
    return v;
  }
  static Value List(std::vector<Value> items);
  static Value TextList(const std::vector<std::string>& items);
  // Entries are sorted by key; of repeated keys the last one stays.
  static Value MapOf(std::vector<std::pair<Value, Value>> entries);
  // A null record is nil: an absent optional record compares equal to nil.
  static Value RecordOf(std::shared_ptr<const Record> record);
  static Value Func(std::shared_ptr<const Function> fn);
  // An error as a value, as a function may return it for the caller to judge.
  static Value Err(Error err);

  Kind kind() const { return static_cast<Kind>(tag_ - (tag_ > kTagView ? 1 : 0)); }
  bool IsNil() const { return kind() == Kind::kNil; }
  bool IsInteger() const { return kind() == Kind::kInt || kind() == Kind::kUint; }
  bool IsNumber() const { return IsInteger() || kind() == Kind::kFloat; }

  // Accessors; each requires the matching kind.
  bool AsBool() const { return Bits<bool>(); }
  int64_t AsInt() const { return Bits<int64_t>(); }
  uint64_t AsUint() const { return Bits<uint64_t>(); }
  double AsFloat() const { return Bits<double>(); }
  std::string_view AsText() const {
    return std::string_view(Bits<const char*>(), Bits<size_t>(sizeof(const char*)));
  }
  const std::vector<Value>& AsList() const { return *static_cast<const std::vector<Value>*>(Shared().get()); }
  const Map& AsMap() const { return *static_cast<const Map*>(Shared().get()); }
  const Record& AsRecord() const { return *static_cast<const Record*>(Shared().get()); }
  std::shared_ptr<const Function> AsFunction() const {
    return std::shared_ptr<const Function>(Shared(), static_cast<const Function*>(Shared().get()));
  }
  const Error& AsError() const { return *static_cast<const Error*>(Shared().get()); }

  // The kind's name in failure texts: nil, bool, int, uint, float, text,
  // list, map, function, error, or the record's type name.
  std::string TypeName() const;

  // The default text form: text unchanged, numbers in decimal, true/false,
  // "<nil>", "[a b]" for lists, "map[k:v k2:v2]" in key order for maps.
  std::string String() const;

 private:
  using SharedPtr = std::shared_ptr<const void>;
  // The tag is the kind, but for texts that own their characters (in a
  // counted block after the view's kind) and for the shared kinds after
  // it: one byte tells both the kind and what the 16 bytes hold.
  static constexpr uint8_t kTagView = static_cast<uint8_t>(Kind::kText);
  static constexpr uint8_t kTagOwnedText = kTagView + 1;
  static constexpr uint8_t kTagShared = kTagOwnedText + 1;  // kList + 1 and on
  static_assert(static_cast<uint8_t>(Kind::kList) == kTagView + 1);

  template <typename T>
    requires std::is_trivially_copyable_v<T>
  Value(Kind k, T bits) noexcept : tag_(static_cast<uint8_t>(k)) {
    uint64_t w = 0;
    std::memcpy(&w, &bits, sizeof bits);
    SetWords(w, 0);
  }
  Value(Kind k, SharedPtr p) noexcept : tag_(static_cast<uint8_t>(static_cast<uint8_t>(k) + 1)) {
    new (bytes_) SharedPtr(std::move(p));
  }

  // Bits are moved a word at a time: a value is often read back soon after
  // it was written, and a wider read of narrower writes stalls.
  uint64_t Word(size_t i) const {
    uint64_t w;
    std::memcpy(&w, bytes_ + i * sizeof w, sizeof w);
    return w;
  }
  void SetWords(uint64_t a, uint64_t b) {
    std::memcpy(bytes_, &a, sizeof a);
    std::memcpy(bytes_ + sizeof a, &b, sizeof b);
  }
  void CopyWords(const Value& o) {
    uint64_t a = o.Word(0), b = o.Word(1);
    // In general registers: the compiler would otherwise join the two
    // words into one wide read.
    asm("" : "+r"(a), "+r"(b));
    SetWords(a, b);
  }
  template <typename T>
  T Bits(size_t at = 0) const {
    T t;
    std::memcpy(&t, bytes_ + at, sizeof t);
    return t;
  }
  const SharedPtr& Shared() const { return *std::launder(reinterpret_cast<const SharedPtr*>(bytes_)); }
  // Takes what o holds (its tag already copied), leaving o nil.
  void Steal(Value& o) noexcept {
    if (tag_ >= kTagShared) {
      SharedPtr* from = std::launder(reinterpret_cast<SharedPtr*>(o.bytes_));
      new (bytes_) SharedPtr(std::move(*from));
      from->~SharedPtr();
    } else {
      CopyWords(o);
    }
    if (tag_ > kTagView) {
      o.tag_ = static_cast<uint8_t>(Kind::kNil);
      o.SetWords(0, 0);
    }
  }
  void RetainText() const noexcept;
  void Release() noexcept;

  alignas(SharedPtr) alignas(uint64_t) unsigned char bytes_[16];
  uint8_t tag_ = static_cast<uint8_t>(Kind::kNil);
};
static_assert(sizeof(std::shared_ptr<const void>) <= 16);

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
// Run with the place of the call. A text argument may refer to characters
// that live only as long as the run: one kept past it is kept as a copy
// (Value::Text(arg.AsText())).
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
  static Value To(std::string_view s) { return Value::Text(s); }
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
