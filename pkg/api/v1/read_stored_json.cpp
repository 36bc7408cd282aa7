#include "pkg/api/v1/read_stored_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cfloat>
#include <cmath>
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

#include "platform/json/read.h"
#include "platform/json/tree.h"

namespace tarnwick::api::v1 {

namespace {

// ---- the decoder: a JSON tree, then the message ----

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;
using Json = nlohmann::json;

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

// A number read into a floating field: written past the range, it has no
// value there.
bool RealFits(double d, bool single) { return std::isfinite(d) && (!single || std::fabs(d) <= FLT_MAX); }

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
  if (v.is_null() && f->cpp_type() != FD::CPPTYPE_MESSAGE) return DecodeValue(ZeroFor(f), m, f);
  const pb::Reflection* r = m->GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_MESSAGE: {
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
      if (!v.is_number()) return Mismatch(v, f);
      double d = v.get<double>();
      if (!RealFits(d, f->cpp_type() == FD::CPPTYPE_FLOAT)) return Mismatch(v, f);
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
  pb::Message* entry = m->GetReflection()->AddMessage(m, f);
  const FD* kf = entry->GetDescriptor()->map_key();
  const FD* vf = entry->GetDescriptor()->map_value();
  // Map keys are texts in JSON; whole-number keys are read from them.
  Json k = key;
  if (kf->cpp_type() != FD::CPPTYPE_STRING) {
    Json parsed;
    if (json::ReadTree(key, &parsed).error || !parsed.is_number_integer()) return Mismatch(k, kf);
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
enum class Want : uint8_t { kMessage, kString, kBool, kInt32, kInt64, kUint32, kUint64, kDouble, kFloat, kNothing };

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
      return Want::kDouble;
    case FD::CPPTYPE_FLOAT:
      return Want::kFloat;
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

// Accepts only texts that the decoder reads without an error; anything it
// is unsure of (an escaped key, a map with number keys, "-0" for an
// unsigned field, nesting past the decoder's bound) is refused and so left
// to the decoder. The JSON's pieces are read by the same lexer as the
// decoder's reader, so the two agree on what is JSON.
class Checker {
 public:
  explicit Checker(std::string_view text) : lx_(text) {}

  bool Document(const MessagePlan& plan) {
    lx_.Space();
    if (!At('{') || !Message(plan)) return false;
    lx_.Space();
    return lx_.AtEnd();
  }

 private:
  bool At(char c) const { return !lx_.AtEnd() && lx_.Peek() == c; }

  // p on an opening bracket: moves past it, within the decoder's bound.
  bool Open() {
    lx_.Advance();
    return ++level_ <= json::kMaxDepth;
  }
  bool Close(char c) {
    if (!lx_.Eat(c)) return false;
    --level_;
    return true;
  }

  // A whole number the decoder takes into a field of this kind.
  static bool Fits(const json::Lexer::Number& n, Want want) {
    if (want == Want::kDouble || want == Want::kFloat) return RealFits(json::ToDouble(n.text), want == Want::kFloat);
    if (!n.whole || n.overflow) return false;
    const uint64_t m = n.magnitude;
    switch (want) {
      case Want::kInt32:
        return n.negative ? m <= uint64_t{1} << 31 : m <= uint64_t{std::numeric_limits<int32_t>::max()};
      case Want::kInt64:
        return n.negative ? m <= uint64_t{1} << 63 : m <= uint64_t{std::numeric_limits<int64_t>::max()};
      case Want::kUint32:
        return !n.negative && m <= std::numeric_limits<uint32_t>::max();
      case Want::kUint64:
        return !n.negative;
      default:
        return false;
    }
  }

  // null, or one value for the field.
  bool NullOrValue(const FieldPlan& f) { return At('n') ? lx_.Literal("null") : Value(f); }

  // One value that is not null, for a singular field, a list element or a
  // map value.
  bool Value(const FieldPlan& f) {
    if (lx_.AtEnd()) return false;
    switch (f.want) {
      case Want::kMessage:
        return At('{') && Message(*f.message);
      case Want::kString:
        return At('"') && lx_.String(nullptr, nullptr);
      case Want::kBool:
        return At('t') ? lx_.Literal("true") : lx_.Literal("false");
      case Want::kNothing:
        return false;
      default: {
        json::Lexer::Number n;
        return lx_.ReadNumber(&n) && Fits(n, f.want);
      }
    }
  }

  bool List(const FieldPlan& f) {
    if (!At('[') || !Open()) return false;
    lx_.Space();
    if (Close(']')) return true;
    for (;;) {
      lx_.Space();
      if (!NullOrValue(f)) return false;
      lx_.Space();
      if (lx_.Eat(',')) continue;
      return Close(']');
    }
  }

  bool Map(const FieldPlan& f) {
    if (!f.string_keys || !At('{') || !Open()) return false;
    lx_.Space();
    if (Close('}')) return true;
    for (;;) {
      if (!MemberKey(nullptr)) return false;
      lx_.Space();
      if (!NullOrValue(f)) return false;
      lx_.Space();
      if (lx_.Eat(',')) continue;
      return Close('}');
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

  // p after an object's opening brace or a comma in it: "key" then ':'. A
  // key the caller looks at must be written without escapes.
  bool MemberKey(std::string_view* key) {
    lx_.Space();
    bool escaped = false;
    if (!At('"') || !lx_.String(key, &escaped) || (key != nullptr && escaped)) return false;
    lx_.Space();
    return lx_.Eat(':');
  }

  // p on the opening brace.
  bool Message(const MessagePlan& plan) {
    if (!Open()) return false;
    lx_.Space();
    if (Close('}')) return true;
    std::size_t next = 0;
    for (;;) {
      std::string_view key;
      if (!MemberKey(&key)) return false;
      lx_.Space();
      const FieldPlan* f = Find(plan, key, &next);
      bool ok = true;
      if (f == nullptr) {
        ok = Skip();
      } else if (At('n')) {
        ok = lx_.Literal("null");
      } else {
        ok = f->map ? Map(*f) : f->repeated ? List(*f) : Value(*f);
      }
      if (!ok) return false;
      lx_.Space();
      if (lx_.Eat(',')) continue;
      return Close('}');
    }
  }

  // Any value, for keys of no field; containers are tracked on a stack of
  // their own, so deep nesting costs no recursion.
  bool Skip() {
    const std::size_t base = open_.size();
    for (;;) {
      lx_.Space();
      if (lx_.AtEnd()) return false;
      switch (lx_.Peek()) {
        case '{':
          if (!Open()) return false;
          lx_.Space();
          if (Close('}')) break;
          open_.push_back('}');
          if (!MemberKey(nullptr)) return false;
          continue;
        case '[':
          if (!Open()) return false;
          lx_.Space();
          if (Close(']')) break;
          open_.push_back(']');
          continue;
        case '"':
          if (!lx_.String(nullptr, nullptr)) return false;
          break;
        case 't':
          if (!lx_.Literal("true")) return false;
          break;
        case 'f':
          if (!lx_.Literal("false")) return false;
          break;
        case 'n':
          if (!lx_.Literal("null")) return false;
          break;
        default: {
          json::Lexer::Number n;
          if (!lx_.ReadNumber(&n)) return false;
          break;
        }
      }
      // A value ended: close what ends here, or go on after a comma.
      for (;;) {
        if (open_.size() == base) return true;
        lx_.Space();
        if (lx_.Eat(',')) {
          if (open_.back() == '}' && !MemberKey(nullptr)) return false;
          break;
        }
        if (!Close(open_.back())) return false;
        open_.pop_back();
      }
    }
  }

  json::Lexer lx_;
  std::size_t level_ = 0;
  // One '{' or '[' for each container Skip has open, innermost last.
  std::string open_;
};

}  // namespace

Error ReadStoredJSON(std::string_view text, pb::Message* m) {
  m->Clear();
  Json root;
  if (json::ReadResult r = json::ReadTree(text, &root); r.error) return r.error;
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
