/*
 * Builds the values of the expression language, compares and orders them, and turns them into text
 * or C++ types. Owned texts live in a counted heap block found from the pointer to their
 * characters; lists, maps, records, functions and errors are held through a SharedPtr. MapOf sorts
 * entries by KeyLess and drops duplicates, and Map::Find needs that order for its binary search.
 * Equal and KeyLess both send numbers through CompareNumbers, so 1 is the same key as int, uint or
 * float.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/expr/expr.h"
#include "platform/expr/internal.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::expr {

namespace {
// An owned text's block: its count, then its characters.
using Count = std::atomic<uint64_t>;
constexpr size_t kHeader = sizeof(Count);
// data must be the pointer to the first character of a block made by Text; in front of other
// memory there is no count to find.
Count& CountOf(const char* data) {
  return *std::launder(reinterpret_cast<Count*>(const_cast<char*>(data) - kHeader));
}
}  // namespace

// Copies s into a new block whose count of 1 belongs to the returned value. An empty s gets no
// block and stays a view.
Value Value::Text(std::string_view s) {
  if (s.empty()) return TextView("");
  char* block = static_cast<char*>(::operator new(kHeader + s.size()));
  new (block) Count(1);
  std::memcpy(block + kHeader, s.data(), s.size());
  Value v = TextView(std::string_view(block + kHeader, s.size()));
  v.tag_ = kTagOwnedText;
  return v;
}

// Relaxed order is enough here: the caller already holds a reference, so the block cannot be freed
// meanwhile.
void Value::RetainText() const noexcept { CountOf(Bits<const char*>()).fetch_add(1, std::memory_order_relaxed); }

// Tags from kTagShared up hold a SharedPtr in bytes_, destroyed by hand; whatever is below is
// taken for an owned text. So it must not be called on a number or a plain text view. The tag is
// left as it was, so a second call would release twice.
void Value::Release() noexcept {
  if (tag_ >= kTagShared) {
    std::launder(reinterpret_cast<SharedPtr*>(bytes_))->~SharedPtr();
    return;
  }
  const char* data = Bits<const char*>();
  // fetch_sub returns the count before the decrement, so 1 means the last holder. The acquire and
  // release order makes the other holders' reads happen before the delete.
  if (CountOf(data).fetch_sub(1, std::memory_order_acq_rel) == 1) {
    CountOf(data).~Count();
    ::operator delete(const_cast<char*>(data) - kHeader);
  }
}

Value Value::TextList(const std::vector<std::string>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const auto& s : items) out.push_back(Text(s));
  return List(std::move(out));
}
Value Value::List(std::vector<Value> items) {
  // Empty lists are many (a message's unset repeated fields) and all alike.
  static const auto* const empty = new SharedPtr(std::make_shared<const std::vector<Value>>());
  // Shares one vector that is never deleted, so values released during program exit can still rely
  // on it.
  if (items.empty()) return Value(Kind::kList, *empty);
  return Value(Kind::kList, std::make_shared<const std::vector<Value>>(std::move(items)));
}
// Returns a map in KeyLess order without equal keys. Sorted input is compacted in place and leaves
// order and places empty; other input is read through order. For b:1, a:2, b:3 order becomes 1, 0,
// 2 and the map a:2, b:3.
Value Value::MapOf(std::vector<std::pair<Value, Value>> entries) {
  static const auto* const empty = new SharedPtr(std::make_shared<const Map>());
  if (entries.empty()) return Value(Kind::kMap, *empty);
  auto less = [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); };
  // Entries are put in order through their places, stable by place: a
  // place moves for less than an entry.
  std::vector<uint32_t> order;
  // The first eight bytes of text keys, zero-padded, by place in order:
  // they decide most comparisons without reading the keys' characters.
  struct Place {
    uint64_t prefix;
    uint32_t at;
  };
  std::vector<Place> places;
  // Equal neighbours pass this test too, so duplicates must still be dropped below when nothing is
  // sorted.
  if (!std::is_sorted(entries.begin(), entries.end(), less)) {
    order.resize(entries.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool texts = std::all_of(entries.begin(), entries.end(),
                                   [](const auto& e) { return e.first.kind() == Kind::kText; });
    if (texts) {
      places.resize(entries.size());
      for (uint32_t i = 0; i < places.size(); ++i) {
        const std::string_view k = entries[i].first.AsText();
        unsigned char head[8] = {};
        // An empty view may have a null pointer, which memcpy does not accept even for zero bytes.
        if (!k.empty()) std::memcpy(head, k.data(), std::min(k.size(), sizeof head));
        uint64_t prefix = 0;
        // The first byte ends up highest, so prefixes compare as the characters do: "ab" gives
        // 0x6162000000000000, below 0x6200000000000000 for "b".
        for (unsigned char c : head) prefix = prefix << 8 | c;
        places[i] = {prefix, i};
      }
      std::sort(places.begin(), places.end(), [&entries](const Place& a, const Place& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        // Equal prefixes settle nothing: long keys may differ after eight bytes, and a short key
        // has the same prefix as itself followed by a zero byte. A true tie goes by place, so the
        // later entry stays later.
        const int c = entries[a.at].first.AsText().compare(entries[b.at].first.AsText());
        return c < 0 || (c == 0 && a.at < b.at);
      });
      for (size_t i = 0; i < places.size(); ++i) order[i] = places[i].at;
    } else {
      std::sort(order.begin(), order.end(), [&entries](uint32_t a, uint32_t b) {
        if (KeyLess(entries[a].first, entries[b].first)) return true;
        // Equal keys go by place, since std::sort is not stable and the last of them must win.
        return !KeyLess(entries[b].first, entries[a].first) && a < b;
      });
    }
  }
  // Of equal keys keep the last; entries in order already are kept in place.
  std::vector<std::pair<Value, Value>> out;
  if (!order.empty()) out.reserve(entries.size());
  // Never exceeds i, so writing in place cannot overwrite an entry that is still to be read.
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[order.empty() ? i : order[i]];
    auto* last = kept == 0 ? nullptr : order.empty() ? &entries[kept - 1] : &out.back();
    // The order rules out a last key greater than this one, so not less means equal. places[i - 1]
    // may belong to a dropped duplicate, but then its prefix is also that of the entry kept. In
    // round 0 last is null, so i - 1 is not reached.
    const bool same = last != nullptr && (places.empty() ? !KeyLess(last->first, e.first)
                                                         : places[i].prefix == places[i - 1].prefix &&
                                                               last->first.AsText() == e.first.AsText());
    if (same) {
      *last = std::move(e);
    } else if (!order.empty()) {
      out.push_back(std::move(e));
      ++kept;
    } else {
      // Until the first duplicate kept equals i, and the entry already stands where it belongs.
      if (kept != i) entries[kept] = std::move(e);
      ++kept;
    }
  }
  if (order.empty()) {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    out = std::move(entries);
  }
  auto m = std::make_shared<Map>();
  m->entries = std::move(out);
  return Value(Kind::kMap, SharedPtr(std::move(m)));
}
Value Value::RecordOf(std::shared_ptr<const Record> record) {
  // A null pointer becomes nil, so no record value without a record is made here.
  if (!record) return Value();
  return Value(Kind::kRecord, SharedPtr(std::move(record)));
}
Value Value::Func(std::shared_ptr<const Function> fn) {
  if (!fn) return Value();
  return Value(Kind::kFunction, SharedPtr(std::move(fn)));
}
Value Value::Err(Error err) {
  if (!err) return Value();
  return Value(Kind::kError, std::make_shared<const Error>(std::move(err)));
}

std::string Value::TypeName() const {
  switch (kind()) {
    case Kind::kNil: return "nil";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kUint: return "uint";
    case Kind::kFloat: return "float";
    case Kind::kText: return "text";
    case Kind::kList: return "list";
    case Kind::kMap: return "map";
    case Kind::kRecord: return AsRecord().TypeName();
    case Kind::kFunction: return "function";
    case Kind::kError: return "error";
  }
  return "unknown";
}

// Nested values print through this same method and texts go in without quotes, so a list of "a b"
// and a list of "a" and "b" both print as [a b].
std::string Value::String() const {
  switch (kind()) {
    case Kind::kNil: return "<nil>";
    case Kind::kBool: return AsBool() ? "true" : "false";
    case Kind::kInt: return std::to_string(AsInt());
    case Kind::kUint: return std::to_string(AsUint());
    case Kind::kFloat: return fmt::V(AsFloat());
    case Kind::kText: return std::string(AsText());
    case Kind::kList: {
      std::string out = "[";
      const auto& l = AsList();
      for (size_t i = 0; i < l.size(); ++i) {
        if (i > 0) out += " ";
        out += l[i].String();
      }
      return out + "]";
    }
    case Kind::kMap: {
      std::string out = "map[";
      const auto& m = AsMap();
      for (size_t i = 0; i < m.entries.size(); ++i) {
        if (i > 0) out += " ";
        out += m.entries[i].first.String() + ":" + m.entries[i].second.String();
      }
      return out + "]";
    }
    case Kind::kRecord: return AsRecord().String();
    case Kind::kFunction: return "func " + AsFunction()->name;
    case Kind::kError: return AsError().Text();
  }
  return "";
}

namespace internal {

// Gives -1, 0 or 1, and nothing when a side is NaN or no number. Two integers meet in 128 bits,
// where int -1 stays below uint 0 instead of wrapping to a huge value.
std::optional<int> CompareNumbers(const Value& a, const Value& b) {
  if (!a.IsNumber() || !b.IsNumber()) return std::nullopt;
  if (a.IsInteger() && b.IsInteger()) {
    Int128 x = AsInt128(a), y = AsInt128(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // At least one float: NaN is unordered.
  long double x = a.kind() == Kind::kFloat ? a.AsFloat() : static_cast<long double>(AsInt128(a));
  // Where long double has a 64-bit mantissa, as on x86 Linux, 64-bit integers convert exactly, so
  // 2^53 + 1 differs from the float 2^53; a double would round them together.
  long double y = b.kind() == Kind::kFloat ? b.AsFloat() : static_cast<long double>(AsInt128(b));
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  return x < y ? -1 : x > y ? 1 : 0;
}

// v must be an integer: any kind but kInt is read as a uint.
Int128 AsInt128(const Value& v) {
  return v.kind() == Kind::kInt ? static_cast<Int128>(v.AsInt()) : static_cast<Int128>(v.AsUint());
}

// Prefers int and uses uint only above its range: 5 becomes an int, 2^63 a uint, and 2^64 is an
// error.
Result<Value> FromInt128(Int128 x) {
  if (x >= std::numeric_limits<int64_t>::min() && x <= std::numeric_limits<int64_t>::max()) {
    return Value::Int(static_cast<int64_t>(x));
  }
  // Without x > 0, values below the int64 minimum would pass the upper bound and wrap.
  if (x > 0 && x <= static_cast<Int128>(std::numeric_limits<uint64_t>::max())) {
    return Value::Uint(static_cast<uint64_t>(x));
  }
  return Error("integer overflow");
}

}  // namespace internal

bool Equal(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    auto c = internal::CompareNumbers(a, b);
    // NaN has no order and so equals nothing, not even itself; a list holding NaN is not equal to
    // itself either.
    return c && *c == 0;
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNil: return true;
    case Kind::kBool: return a.AsBool() == b.AsBool();
    case Kind::kText: return a.AsText() == b.AsText();
    case Kind::kList: {
      const auto& x = a.AsList();
      const auto& y = b.AsList();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equal(x[i], y[i])) return false;
      }
      return true;
    }
    // Both sides are sorted without duplicates, so equal maps have equal keys at the same index
    // and need no lookups.
    case Kind::kMap: {
      const auto& x = a.AsMap().entries;
      const auto& y = b.AsMap().entries;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equal(x[i].first, y[i].first) || !Equal(x[i].second, y[i].second)) return false;
      }
      return true;
    }
    case Kind::kRecord: return a.AsRecord().Identity() == b.AsRecord().Identity();
    case Kind::kFunction: return a.AsFunction() == b.AsFunction();
    case Kind::kError: return a.AsError().Text() == b.AsError().Text();
    default: return false;
  }
}

namespace {
int KindRank(const Value& v) {
  // All numbers share one rank so that 1 and uint 1 are the same key.
  return v.IsNumber() ? static_cast<int>(Kind::kInt) : static_cast<int>(v.kind());
}
}  // namespace

// Orders by KindRank first, then within the kind. Two keys are the same when neither is less than
// the other.
bool KeyLess(const Value& a, const Value& b) {
  int ra = KindRank(a), rb = KindRank(b);
  if (ra != rb) return ra < rb;
  switch (a.kind()) {
    case Kind::kNil: return false;
    case Kind::kBool: return !a.AsBool() && b.AsBool();
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat: {
      auto c = internal::CompareNumbers(a, b);
      return c && *c < 0;
    }
    case Kind::kText: return a.AsText() < b.AsText();
    // std::less orders pointers to unrelated objects, which plain < does not promise. The order
    // follows addresses, so it can differ between runs.
    case Kind::kRecord: return std::less<const void*>()(a.AsRecord().Identity(), b.AsRecord().Identity());
    case Kind::kFunction: return std::less<const void*>()(a.AsFunction().get(), b.AsFunction().get());
    // Lists, maps and errors have no order of their own: two of one kind count as the same key.
    default: return false;
  }
}

// lower_bound finds the first key not less than the one sought, and the second test rules out a
// greater one. The result points into entries, so it is good only as long as they are.
const Value* Map::Find(const Value& key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& e, const Value& k) { return KeyLess(e.first, k); });
  if (it == entries.end() || KeyLess(key, it->first)) return nullptr;
  return &it->second;
}

Value Func(std::string name, int min_args, int max_args, Function::Call call) {
  auto fn = std::make_shared<Function>();
  fn->name = std::move(name);
  fn->min_args = min_args;
  fn->max_args = max_args;
  fn->call = std::move(call);
  return Value::Func(std::move(fn));
}

// Typed conversions.

namespace {
Error CannotUse(const Value& v, std::string_view as) {
  return Error("cannot use " + v.TypeName() + " as " + std::string(as));
}

// Value and bounds meet in 128 bits, where all are exact: uint 2^63 is refused for int64 and int
// -1 for uint64. Floats are refused even when whole.
template <typename T>
Result<T> ToInteger(const Value& v, std::string_view as) {
  if (!v.IsInteger()) return CannotUse(v, as);
  internal::Int128 x = internal::AsInt128(v);
  if (x < static_cast<internal::Int128>(std::numeric_limits<T>::min()) ||
      x > static_cast<internal::Int128>(std::numeric_limits<T>::max())) {
    return Error(v.String() + " does not fit into " + std::string(as));
  }
  return static_cast<T>(x);
}
}  // namespace

Result<bool> Convert<bool>::From(const Value& v) {
  if (v.kind() != Kind::kBool) return CannotUse(v, "bool");
  return v.AsBool();
}
Result<int64_t> Convert<int64_t>::From(const Value& v) { return ToInteger<int64_t>(v, "int"); }
Result<uint64_t> Convert<uint64_t>::From(const Value& v) { return ToInteger<uint64_t>(v, "uint"); }
Result<int32_t> Convert<int32_t>::From(const Value& v) { return ToInteger<int32_t>(v, "int32"); }
Result<uint32_t> Convert<uint32_t>::From(const Value& v) { return ToInteger<uint32_t>(v, "uint32"); }
Result<double> Convert<double>::From(const Value& v) {
  if (v.kind() == Kind::kFloat) return v.AsFloat();
  // Integers past 2^53 may be rounded: 2^53 + 1 becomes 2^53.
  if (v.IsInteger()) return static_cast<double>(internal::AsInt128(v));
  return CannotUse(v, "float");
}
Result<std::string> Convert<std::string>::From(const Value& v) {
  if (v.kind() != Kind::kText) return CannotUse(v, "text");
  return std::string(v.AsText());
}
// The view does not keep an owned text's block alive, so some value holding that text must outlive
// it.
Result<std::string_view> Convert<std::string_view>::From(const Value& v) {
  if (v.kind() != Kind::kText) return CannotUse(v, "text");
  return v.AsText();
}
Result<std::vector<std::string>> Convert<std::vector<std::string>>::From(const Value& v) {
  if (v.kind() != Kind::kList) return CannotUse(v, "list of text");
  std::vector<std::string> out;
  out.reserve(v.AsList().size());
  for (const auto& item : v.AsList()) {
    // One item of another kind refuses the whole list, and the error names the list: "cannot use
    // list as list of text".
    if (item.kind() != Kind::kText) return CannotUse(v, "list of text");
    out.emplace_back(item.AsText());
  }
  return out;
}
Value Convert<std::vector<std::string>>::To(const std::vector<std::string>& l) { return Value::TextList(l); }
Result<std::vector<Value>> Convert<std::vector<Value>>::From(const Value& v) {
  if (v.kind() != Kind::kList) return CannotUse(v, "list");
  return v.AsList();
}

namespace detail {
// index is printed as passed, so the caller decides whether counting starts at 0 or 1.
Error ArgumentError(size_t index, const Error& cause) {
  return Error::Wrap(cause, "argument " + std::to_string(index));
}
}  // namespace detail

}  // namespace tarnwick::expr
