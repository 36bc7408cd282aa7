/*
 * Decodes JSON text into a protobuf message by reflection, and can also tell whether a text would
 * decode without handing out a message. ReadStoredJSON parses the text into a tree and walks it
 * with DecodeMessage, DecodeValue and DecodeMapEntry. CheckStoredJSON first runs Checker over the
 * raw text, guided by a MessagePlan that Plans caches per type. A yes from Checker is final, while
 * a no only sends the text on to the full decoder, which gives the verdict and the error. The
 * rules of the decoder are therefore mirrored in WantOf, Fits, Find and Checker, and a change to
 * one side has to be weighed against the other.
 */
#include "pkg/api/v1/read_stored_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/utf8/utf8.h"

namespace tarnwick::api::v1 {

namespace {

// ---- the decoder: a JSON tree, then the message ----

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;
using Json = nlohmann::json;

// The DOM builder, reporting a syntax error instead of throwing it.
struct Builder : nlohmann::detail::json_sax_dom_parser<Json> {
  // The false turns off exceptions in the base parser.
  explicit Builder(Json& root) : json_sax_dom_parser(root, false) {}
  // The parser takes its handler as a template type, so this hides the base version without being
  // virtual, and the builder has to be passed as a Builder. Returning false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }
  std::string error;
};

const char* KindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

// Names the kind of the value and not the value itself, for example "cannot decode string into
// field ... of type int64".
Error Mismatch(const Json& v, const FD* f) {
  return Error(std::string("cannot decode ") + KindOf(v) + " into field " + f->full_name() + " of type " +
               f->type_name());
}

// Folds ASCII letters only, whatever the locale; other bytes must be equal. Underscores count too,
// so "invertVerb" does not match invert_verb.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// An exact name wins over one that differs in case, and among the latter the first declared wins.
// Checker::Find keeps the same order of preference.
const FD* FieldFor(const pb::Descriptor* d, const std::string& key) {
  if (const FD* f = d->FindFieldByName(key)) return f;
  for (int i = 0; i < d->field_count(); ++i) {
    if (EqualFold(d->field(i)->name(), key)) return d->field(i);
  }
  return nullptr;
}

// A whole number of the JSON value within [lo, hi].
template <typename T>
bool WholeIn(const Json& v, T* out) {
  // The unsigned test must come first, since is_number_integer is true for unsigned values as
  // well. For an int32, 2147483647 passes here and 2147483648 is refused.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // An unsigned target needs its own branch: the sign is ruled out before the cast, or -1 would
    // turn into a huge value and the comparison would mean nothing.
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) return false;
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return false;
    }
    *out = static_cast<T>(i);
    return true;
  }
  // Fractions and exponents end here, because the parser stores 2.0 and 2e0 as floats even though
  // their value is whole.
  return false;
}

Error DecodeMessage(const Json& v, pb::Message* m);

// The zero of a scalar field's kind, for a null list element.
Json ZeroFor(const FD* f) {
  // Enums and all number kinds share the default: 0 is a value that both WholeIn and the
  // floating-point branch accept.
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING:
      return "";
    case FD::CPPTYPE_BOOL:
      return false;
    default:
      return 0;
  }
}

// One value into a singular field (repeated: adds it).
Error DecodeValue(const Json& v, pb::Message* m, const FD* f) {
  // Replaces the null and calls itself once more; the zero is not null, so this cannot repeat.
  // Null for a message passes through, and DecodeMessage then leaves the new message empty.
  if (v.is_null() && f->cpp_type() != FD::CPPTYPE_MESSAGE) return DecodeValue(ZeroFor(f), m, f);
  const pb::Reflection* r = m->GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_MESSAGE: {
      // The submessage is attached before it is decoded, so an empty object still makes the field
      // present, and an error further down leaves a partly filled parent.
      pb::Message* sub = rep ? r->AddMessage(m, f) : r->MutableMessage(m, f);
      return DecodeMessage(v, sub);
    }
    case FD::CPPTYPE_STRING: {
      if (!v.is_string() || f->type() == FD::TYPE_BYTES) return Mismatch(v, f);
      rep ? r->AddString(m, f, v.get<std::string>()) : r->SetString(m, f, v.get<std::string>());
      return {};
    }
    case FD::CPPTYPE_BOOL:
      if (!v.is_boolean()) return Mismatch(v, f);
      rep ? r->AddBool(m, f, v.get<bool>()) : r->SetBool(m, f, v.get<bool>());
      return {};
    case FD::CPPTYPE_INT32:
    case FD::CPPTYPE_ENUM: {
      int32_t x;
      // Enums are read as plain numbers. An enum name is a JSON string, fails WholeIn and is
      // reported as a mismatch.
      if (!WholeIn(v, &x)) return Mismatch(v, f);
      if (f->cpp_type() == FD::CPPTYPE_ENUM) {
        rep ? r->AddEnumValue(m, f, x) : r->SetEnumValue(m, f, x);
      } else {
        rep ? r->AddInt32(m, f, x) : r->SetInt32(m, f, x);
      }
      return {};
    }
    case FD::CPPTYPE_INT64: {
      int64_t x;
      if (!WholeIn(v, &x)) return Mismatch(v, f);
      rep ? r->AddInt64(m, f, x) : r->SetInt64(m, f, x);
      return {};
    }
    case FD::CPPTYPE_UINT32: {
      uint32_t x;
      if (!WholeIn(v, &x)) return Mismatch(v, f);
      rep ? r->AddUInt32(m, f, x) : r->SetUInt32(m, f, x);
      return {};
    }
    case FD::CPPTYPE_UINT64: {
      uint64_t x;
      if (!WholeIn(v, &x)) return Mismatch(v, f);
      rep ? r->AddUInt64(m, f, x) : r->SetUInt64(m, f, x);
      return {};
    }
    case FD::CPPTYPE_DOUBLE:
    case FD::CPPTYPE_FLOAT: {
      // Whole numbers are welcome too: 3 is stored as 3.0.
      if (!v.is_number()) return Mismatch(v, f);
      double d = v.get<double>();
      if (f->cpp_type() == FD::CPPTYPE_DOUBLE) {
        rep ? r->AddDouble(m, f, d) : r->SetDouble(m, f, d);
      } else {
        rep ? r->AddFloat(m, f, static_cast<float>(d)) : r->SetFloat(m, f, static_cast<float>(d));
      }
      return {};
    }
  }
  return Mismatch(v, f);
}

Error DecodeMapEntry(const std::string& key, const Json& v, pb::Message* m, const FD* f) {
  // Reflection shows a map field as a repeated list of entry messages, so an entry is added and
  // its key and value are then set like ordinary singular fields.
  pb::Message* entry = m->GetReflection()->AddMessage(m, f);
  const FD* kf = entry->GetDescriptor()->map_key();
  const FD* vf = entry->GetDescriptor()->map_value();
  // Map keys are texts in JSON; whole-number keys are read from them.
  Json k = key;
  if (kf->cpp_type() != FD::CPPTYPE_STRING) {
    // With exceptions off, a key that is no JSON comes back as a discarded value. The key "7"
    // parses to 7, while "7.5" and "x" are reported as mismatches.
    Json parsed = Json::parse(key, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_number_integer()) return Mismatch(k, kf);
    k = parsed;
  }
  if (auto err = DecodeValue(k, entry, kf); err) return err;
  return DecodeValue(v, entry, vf);
}

Error DecodeMessage(const Json& v, pb::Message* m) {
  // Null is an empty message, at the root as well: the text null reads without error and leaves
  // every field at its default.
  if (v.is_null()) return {};
  if (!v.is_object()) return Error(std::string("cannot decode ") + KindOf(v) + " into " + m->GetDescriptor()->full_name());
  const pb::Descriptor* d = m->GetDescriptor();
  for (const auto& [key, value] : v.items()) {
    const FD* f = FieldFor(d, key);
    // Unknown keys and null values are passed over without an error, so a null does not clear a
    // field that another spelling of its key has set.
    if (f == nullptr || value.is_null()) continue;
    // Maps are tested first because a map field also counts as repeated.
    if (f->is_map()) {
      if (!value.is_object()) return Mismatch(value, f);
      for (const auto& [mk, mv] : value.items()) {
        if (auto err = DecodeMapEntry(mk, mv, m, f); err) return err;
      }
    } else if (f->is_repeated()) {
      if (!value.is_array()) return Mismatch(value, f);
      // Two spellings of one name, such as "Policies" and "policies", are separate keys in the
      // tree but reach the same field. Clearing makes the later list replace the earlier one
      // instead of being added to it. The tree yields its keys in sorted order, so capitals come
      // first and the lower-case spelling wins.
      m->GetReflection()->ClearField(m, f);
      for (const auto& item : value) {
        if (auto err = DecodeValue(item, m, f); err) return err;
      }
    } else {
      if (auto err = DecodeValue(value, m, f); err) return err;
    }
  }
  return {};
}

// ---- the check: one pass over the text against a plan of the schema ----

// What a field's value (a list's element, a map's value) may be.
enum class Want : uint8_t { kMessage, kString, kBool, kInt32, kInt64, kUint32, kUint64, kNumber, kNothing };

struct MessagePlan;

struct FieldPlan {
  // A view into the descriptor's own name, so the descriptor must outlive the plan.
  std::string_view name;
  // For a map this and message describe the value of an entry, not the entry.
  Want want = Want::kNothing;
  bool repeated = false;
  bool map = false;
  // Maps with other keys are left to the decoder, which reads numbers from
  // the key texts.
  bool string_keys = false;
  // Set only when want is kMessage, and then it points to a plan owned by Plans.
  const MessagePlan* message = nullptr;
};

struct MessagePlan {
  std::vector<FieldPlan> fields;
};

// Mirrors the cases of DecodeValue. Enums share kInt32 because the decoder reads them as int32
// numbers.
Want WantOf(const FD* f) {
  switch (f->cpp_type()) {
    case FD::CPPTYPE_MESSAGE:
      return Want::kMessage;
    case FD::CPPTYPE_STRING:
      // The decoder takes no JSON value into bytes.
      return f->type() == FD::TYPE_BYTES ? Want::kNothing : Want::kString;
    case FD::CPPTYPE_BOOL:
      return Want::kBool;
    case FD::CPPTYPE_INT32:
    case FD::CPPTYPE_ENUM:
      return Want::kInt32;
    case FD::CPPTYPE_INT64:
      return Want::kInt64;
    case FD::CPPTYPE_UINT32:
      return Want::kUint32;
    case FD::CPPTYPE_UINT64:
      return Want::kUint64;
    case FD::CPPTYPE_DOUBLE:
    case FD::CPPTYPE_FLOAT:
      return Want::kNumber;
  }
  return Want::kNothing;
}

// Plans live for the whole process, one per message type, made on first use.
class Plans {
 public:
  const MessagePlan& For(const pb::Descriptor* d) {
    // The lock is taken here and not in Build, which calls itself and would block on a mutex that
    // is not recursive. It is held until the whole graph of types is planned, so no other thread
    // sees a plan without its fields.
    std::lock_guard<std::mutex> lock(mu_);
    return Build(d);
  }

 private:
  // Requires mu_ to be held. For a type that contains itself, the inner call returns the stored
  // plan while it is still empty; only its address is used at that point, and the fields are there
  // before the lock is released.
  const MessagePlan& Build(const pb::Descriptor* d) {
    auto it = plans_.find(d);
    if (it != plans_.end()) return *it->second;
    // Stored before its fields are planned, so a type that holds itself ends.
    MessagePlan& plan = *plans_.emplace(d, std::make_unique<MessagePlan>()).first->second;
    std::vector<FieldPlan> fields;
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      FieldPlan fp;
      fp.name = f->name();
      fp.repeated = f->is_repeated();
      fp.map = f->is_map();
      const FD* value = f;
      if (fp.map) {
        const FD* key = f->message_type()->map_key();
        fp.string_keys = key->cpp_type() == FD::CPPTYPE_STRING && key->type() != FD::TYPE_BYTES;
        // From here on the field is described by the value type of the map, while repeated and map
        // keep describing the field itself.
        value = f->message_type()->map_value();
      }
      fp.want = WantOf(value);
      if (fp.want == Want::kMessage) fp.message = &Build(value->message_type());
      fields.push_back(fp);
    }
    plan.fields = std::move(fields);
    return plan;
  }

  std::mutex mu_;
  // The plans sit behind pointers because FieldPlan::message and the callers of For keep their
  // addresses, which must survive growth of the table.
  std::unordered_map<const pb::Descriptor*, std::unique_ptr<MessagePlan>> plans_;
};

Plans& AllPlans() {
  // Never deleted, so the references handed out stay valid even while the process shuts down.
  static Plans* plans = new Plans();
  return *plans;
}

// Message types nested deeper than this are left to the decoder.
constexpr int kMaxDepth = 64;

// Accepts only texts that the decoder reads without an error; anything it
// is unsure of (an escaped key, a map with number keys, "-0" for an
// unsigned field) is refused and so left to the decoder.
class Checker {
 public:
  // Keeps pointers into the text, which must stay alive while the checker is used. One checker
  // serves one document.
  explicit Checker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Document(const MessagePlan& plan) {
    Space();
    // A root of null goes to the decoder, which accepts it.
    if (p_ == end_ || *p_ != '{' || !Message(plan, 0)) return false;
    Space();
    return p_ == end_;
  }

 private:
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool Literal(std::string_view word) {
    // Nothing is consumed on a mismatch, so Value can try "true" and then "false" from the same
    // place. "truex" matches here and fails at the caller, which expects a comma or a closing
    // bracket next.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool Hex4(uint32_t* out) {
    // Ensures four bytes are left, so the loop needs no check of its own.
    if (end_ - p_ < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = utf8::HexDigit(*p_++);
      if (digit < 0) return false;
      v = (v << 4) | static_cast<uint32_t>(digit);
    }
    *out = v;
    return true;
  }

  // p_ on the backslash.
  bool Escape() {
    ++p_;
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        uint32_t u;
        if (!Hex4(&u)) return false;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u < 0xD800 || u > 0xDBFF) return true;
        // A high surrogate takes a low one right after it.
        uint32_t low;
        return Eat('\\') && Eat('u') && Hex4(&low) && low >= 0xDC00 && low <= 0xDFFF;
      }
      default:
        return false;
    }
  }

  // Moves p_ over the bytes that need no look inside a string: ASCII other
  // than the quote, the backslash and controls. Eight at a time while no
  // such byte is among them.
  void SkipPlain() {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    while (end_ - p_ >= 8) {
      uint64_t x;
      // Copied because p_ may be unaligned. Byte order does not matter, as the word is only asked
      // whether it holds a stopping byte, not where.
      std::memcpy(&x, p_, 8);
      // The XOR turns a matching byte into zero.
      const uint64_t quote = x ^ (kOnes * '"'), backslash = x ^ (kOnes * '\\');
      // Each term raises the high bit of a byte that must stop the scan: subtracting 1 from a zero
      // byte borrows, subtracting 0x20 does so for controls, and x itself shows bytes from 0x80
      // up. For a quote, 0x22 ^ 0x22 is 0 and 0 - 1 gives 0xFF, high bit set. A borrow can mark a
      // neighbour too, but only when there is a real hit, so a clear result is exact.
      const uint64_t stop = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (x - kOnes * 0x20) | x;
      if ((stop & kHigh) != 0) break;
      p_ += 8;
    }
    // Finds the exact stopping byte in the last block, and handles the tail of fewer than eight
    // bytes.
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++p_;
    }
  }

  // p_ on the opening quote; *escaped tells whether the text held escapes.
  bool String(std::string_view* raw, bool* escaped) {
    ++p_;
    const char* start = p_;
    bool esc = false;
    for (;;) {
      SkipPlain();
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        // The view holds the bytes between the quotes with escapes left undecoded, so it equals
        // the real text only when *escaped is false.
        if (raw != nullptr) *raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        if (escaped != nullptr) *escaped = esc;
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        esc = true;
        if (!Escape()) return false;
        continue;
      }
      char32_t r;
      // What is left is a byte from 0x80 up, which must begin a well-formed UTF-8 sequence; a
      // length of 0 means it does not.
      std::size_t n = utf8::Decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0, r);
      if (n == 0) return false;
      p_ += n;
    }
  }

  struct Number {
    bool negative = false;
    bool whole = true;      // no fraction, no exponent
    bool overflow = false;  // more than 64 bits of magnitude
    uint64_t magnitude = 0;
  };

  bool Digits() {
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return true;
  }

  bool ReadNumber(Number* n) {
    n->negative = Eat('-');
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    // A leading zero ends the whole part. In "01" the 1 is left over and the caller refuses it.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        uint64_t d = static_cast<uint64_t>(*p_ - '0');
        // Tests before multiplying, so the test itself cannot wrap. With 1844674407370955161 read
        // so far, a 5 gives exactly the largest uint64 and passes, while a 6 sets overflow. The
        // flag stays set, and magnitude means nothing after that.
        if (n->magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) n->overflow = true;
        n->magnitude = n->magnitude * 10 + d;
        ++p_;
      }
    }
    if (Eat('.')) {
      n->whole = false;
      if (!Digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      n->whole = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return false;
    }
    return true;
  }

  // A whole number the decoder takes into a field of this kind.
  static bool Fits(const Number& n, Want want) {
    // Matches the decoder, where a fraction, an exponent or a value beyond 64 bits arrives as a
    // float and is no whole number.
    if (!n.whole || n.overflow) return false;
    const uint64_t m = n.magnitude;
    switch (want) {
      case Want::kInt32:
        // The negative side reaches one further: -2147483648 fits, 2147483648 does not.
        return n.negative ? m <= uint64_t{1} << 31 : m <= uint64_t{std::numeric_limits<int32_t>::max()};
      case Want::kInt64:
        return n.negative ? m <= uint64_t{1} << 63 : m <= uint64_t{std::numeric_limits<int64_t>::max()};
      case Want::kUint32:
        return !n.negative && m <= std::numeric_limits<uint32_t>::max();
      case Want::kUint64:
        // No upper bound is needed, since larger values were turned away as overflow above.
        return !n.negative;
      default:
        return false;
    }
  }

  bool IsNull() {
    // A word such as "nul" gives false without moving p_, and Value then refuses it because no
    // value it takes starts with n.
    if (p_ < end_ && *p_ == 'n') return Literal("null");
    return false;
  }

  // One value that is not null, for a singular field, a list element or a
  // map value.
  bool Value(const FieldPlan& f, int depth) {
    if (p_ == end_) return false;
    switch (f.want) {
      case Want::kMessage:
        // Only messages add to the depth; lists and maps hand it on unchanged.
        return *p_ == '{' && Message(*f.message, depth + 1);
      case Want::kString:
        return *p_ == '"' && String(nullptr, nullptr);
      case Want::kBool:
        return Literal("true") || Literal("false");
      case Want::kNumber: {
        Number n;
        return ReadNumber(&n);
      }
      case Want::kNothing:
        return false;
      default: {
        Number n;
        return ReadNumber(&n) && Fits(n, f.want);
      }
    }
  }

  bool List(const FieldPlan& f, int depth) {
    if (!Eat('[')) return false;
    Space();
    if (Eat(']')) return true;
    for (;;) {
      Space();
      if (!IsNull() && !Value(f, depth)) return false;
      Space();
      // After a comma another element must follow, so "[1,]" is refused when Value meets the
      // bracket.
      if (Eat(',')) continue;
      return Eat(']');
    }
  }

  bool Map(const FieldPlan& f, int depth) {
    if (!f.string_keys || !Eat('{')) return false;
    Space();
    if (Eat('}')) return true;
    for (;;) {
      Space();
      // Escapes are fine in a map key, unlike in a field name, because the key is not compared
      // with anything.
      if (p_ == end_ || *p_ != '"' || !String(nullptr, nullptr)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      if (!IsNull() && !Value(f, depth)) return false;
      Space();
      if (Eat(',')) continue;
      return Eat('}');
    }
  }

  // Keys mostly come in declaration order, so the search starts at *next,
  // after the field found last.
  static const FieldPlan* Find(const MessagePlan& plan, std::string_view key, std::size_t* next) {
    const std::size_t n = plan.fields.size();
    for (std::size_t k = 0; k < n; ++k) {
      // Wraps around: with five fields and *next at 2 the order is 2, 3, 4, 0, 1. *next may equal
      // n after the last field and then starts at 0. A plan without fields never enters the loop,
      // so there is no division by zero.
      std::size_t i = (*next + k) % n;
      std::string_view name = plan.fields[i].name;
      if (name.size() == key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0) {
        *next = i + 1;
        return &plan.fields[i];
      }
    }
    // Folded matches are tried only after no field matched exactly, as in FieldFor, and they leave
    // *next alone.
    for (const auto& f : plan.fields) {
      if (EqualFold(f.name, key)) return &f;
    }
    return nullptr;
  }

  // p_ on the opening brace.
  bool Message(const MessagePlan& plan, int depth) {
    // The root has depth 0, so 65 nested messages pass and the next one is left to the decoder.
    // This also bounds the recursion through Value, List and Map.
    if (depth > kMaxDepth) return false;
    ++p_;
    Space();
    if (Eat('}')) return true;
    std::size_t next = 0;
    for (;;) {
      Space();
      std::string_view key;
      bool escaped = false;
      // An escaped key could spell a field name that the raw bytes do not show, and Find would
      // take it for unknown.
      if (p_ == end_ || *p_ != '"' || !String(&key, &escaped) || escaped) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      const FieldPlan* f = Find(plan, key, &next);
      bool ok = true;
      if (f == nullptr) {
        // The decoder ignores the value of an unknown key, but the parser still has to get through
        // it, so its syntax is checked.
        ok = Skip();
      } else if (!IsNull()) {
        // map is asked before repeated, since both are set for a map field.
        ok = f->map ? Map(*f, depth) : f->repeated ? List(*f, depth) : Value(*f, depth);
      }
      if (!ok) return false;
      Space();
      if (Eat(',')) continue;
      return Eat('}');
    }
  }

  // p_ after an object's opening brace or a comma in it: "key" then ':'.
  bool MemberKey() {
    Space();
    if (p_ == end_ || *p_ != '"' || !String(nullptr, nullptr)) return false;
    Space();
    return Eat(':');
  }

  // Any value, for keys of no field; containers are tracked on a stack of
  // their own, so deep nesting costs no recursion.
  bool Skip() {
    // The height to come back to: the value is complete when the stack has shrunk to it again.
    const std::size_t base = open_.size();
    for (;;) {
      Space();
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
          ++p_;
          Space();
          // An empty container is a finished value and is never pushed; this leaves the switch and
          // goes to the closing loop.
          if (Eat('}')) break;
          open_.push_back('{');
          if (!MemberKey()) return false;
          continue;
        case '[':
          ++p_;
          Space();
          if (Eat(']')) break;
          open_.push_back('[');
          continue;
        case '"':
          if (!String(nullptr, nullptr)) return false;
          break;
        case 't':
          if (!Literal("true")) return false;
          break;
        case 'f':
          if (!Literal("false")) return false;
          break;
        case 'n':
          if (!Literal("null")) return false;
          break;
        default: {
          Number n;
          if (!ReadNumber(&n)) return false;
          break;
        }
      }
      // A value ended: close what ends here, or go on after a comma.
      for (;;) {
        // For {"a":[1,{}]} the stack grows to "{[". The 1 ends, the comma asks for another value,
        // {} ends, then ] and } each pop one, and the height is back at base.
        if (open_.size() == base) return true;
        Space();
        if (Eat(',')) {
          // In an object the comma must be followed by a key and a colon before the next value, in
          // an array by the value directly.
          if (open_.back() == '{' && !MemberKey()) return false;
          break;
        }
        if (!Eat(open_.back() == '{' ? '}' : ']')) return false;
        open_.pop_back();
      }
    }
  }

  const char* p_;
  const char* end_;
  // One '{' or '[' for each container Skip has open, innermost last.
  std::string open_;
};

}  // namespace

Error ReadStoredJSON(std::string_view text, pb::Message* m) {
  // Cleared first, so nothing old remains. When decoding fails, m keeps the fields set up to that
  // point.
  m->Clear();
  Json root;
  Builder builder(root);
  // The whole text must be one JSON value; anything but white space after it is a syntax error
  // too.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return Error(builder.error);
  return DecodeMessage(root, m);
}

Error CheckStoredJSON(std::string_view text, const pb::Descriptor* d) {
  if (Checker(text).Document(AllPlans().For(d))) return {};
  // Decodes into a scratch message, of which only the error is kept. The generated factory knows
  // only types compiled into the program, so d has to be one of those.
  std::unique_ptr<pb::Message> m(pb::MessageFactory::generated_factory()->GetPrototype(d)->New());
  return ReadStoredJSON(text, m.get());
}

}  // namespace tarnwick::api::v1
