/*
 * Turns the events of a JSON reader into a filled protobuf message through reflection.
 * ReadMessageJSON clears the message, hands a Builder to json::Read and then picks which failure
 * to report. The Builder keeps a stack with one frame per open object or array: a key event
 * chooses the field in the top frame, and the value event after it finds its destination with
 * Target and is written by Set, which converts by the field's C++ type. Refusals go through Fail,
 * which adds the path that the stack spells out.
 */
#include "pkg/api/v1/read_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/api/v1/map_order.h"
#include "pkg/api/v1/wire/wire.h"
#include "platform/json/json.h"
#include "platform/json/read.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// At most n bytes of s, cut between characters, with "..." when cut.
std::string Cut(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // s is longer than n here, so s[end] is in range. UTF-8 continuation bytes have the form
  // 10xxxxxx, and stepping back over them keeps a character whole. With n = 36 and a two-byte
  // character at offsets 35 and 36, end drops to 35 and that character is left out.
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  std::string out(s.substr(0, end));
  out += "...";
  return out;
}

// One scalar of the document, as the JSON reader saw it.
struct Scalar {
  // The kind says which member below holds the value. For a number, s keeps the text as well; it
  // is a view that owns nothing, so the builder copies what it has to keep, such as a frame's key.
  enum Kind { kBool, kInt, kUint, kFloat, kString } kind;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view s = {};  // the string, or the number's text

  std::string Shown() const {
    switch (kind) {
      case kBool: return b ? "true" : "false";
      case kInt: return std::to_string(i);
      case kUint: return std::to_string(u);
      case kFloat:
        return std::string(s);
      case kString:
        return json::Quote(Cut(s, 36));
    }
    return "";
  }
};

// How a message type is written in JSON: kNone as an object, kWrapper as a bare scalar, kTimestamp
// and kDuration as strings, kUnsupported not at all.
enum class Special { kNone, kWrapper, kTimestamp, kDuration, kUnsupported };

Special SpecialOf(const pb::Descriptor* d) {
  if (d->file()->package() != "google.protobuf") return Special::kNone;
  static const std::set<std::string> wrappers = {
      "DoubleValue", "FloatValue", "Int64Value", "UInt64Value", "Int32Value",
      "UInt32Value", "BoolValue",  "StringValue", "BytesValue",
  };
  const std::string& name = d->name();
  if (wrappers.count(name) > 0) return Special::kWrapper;
  if (name == "Timestamp") return Special::kTimestamp;
  if (name == "Duration") return Special::kDuration;
  // Empty has no fields, so the ordinary object handling accepts {} and refuses a key in it.
  if (name == "Empty") return Special::kNone;
  return Special::kUnsupported;
}

// Leading zeros pass, so "007" reads as 7. A lone "-" keeps i at 0 and fails on the sign itself.
// Integer needs this check before strtoll, which by itself would also take leading blanks, a plus
// sign and trailing text.
bool IsDecimalInteger(std::string_view s) {
  size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A JSON number's grammar, for numbers written as strings.
bool IsJsonNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t start = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && s[i] == '-') ++i;
  // A leading zero ends the integer part: "01" stops at index 1 and fails the final i == n, while
  // "0.5" goes on to the fraction.
  if (i < n && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Takes the standard and the URL alphabet, padded or not. When it returns false, out may hold a
// partial result.
bool DecodeBase64(std::string_view in, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  size_t n = in.size();
  while (n > 0 && in[n - 1] == '=' && in.size() - n < 2) --n;
  if (n % 4 == 1) return false;
  // Padding, once present, has to be complete: "/w" and "/w==" pass, "/w=" does not.
  if (n != in.size() && in.size() % 4 != 0) return false;
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    int v = value(in[i]);
    if (v < 0) return false;
    // For "/w==" the values 63 and 48 make acc 4080 with 12 bits; shifting right by 4 gives 255,
    // one byte, and the last 4 bits are dropped. High bits that fall off acc were already written,
    // as at most 12 low bits are still needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// Builds the message straight from the reader's events, with a stack of its
// own: no tree of the document is kept, and nesting costs heap, not the
// machine stack.
class Builder : public json::Events {
 public:
  explicit Builder(pb::Message* root) : root_(root) {}

  // The first refusal, and where the reader stood.
  std::string error;
  size_t at = 0;

  bool Null() override { return NullValue(); }
  bool Bool(bool v) override { return Value(Scalar{Scalar::kBool, v}); }
  // Whole numbers within 64 bits are integers, the others floating.
  bool Number(std::string_view text) override {
    // Floating until a 64-bit parse succeeds. The sign picks the parser, so -1 becomes kInt and 42
    // becomes kUint, while 42.5 and 1e30 stay kFloat.
    Scalar s{Scalar::kFloat};
    s.s = text;
    if (text[0] == '-') {
      if (auto i = json::ToInt64(text)) {
        s.kind = Scalar::kInt;
        s.i = *i;
      }
    } else if (auto u = json::ToUint64(text)) {
      s.kind = Scalar::kUint;
      s.u = *u;
    }
    if (s.kind == Scalar::kFloat) s.f = json::ToDouble(text);
    return Value(s);
  }
  bool String(std::string_view v) override {
    Scalar s{Scalar::kString};
    s.s = v;
    return Value(s);
  }
  bool BeginObject() override { return StartObject(); }
  bool Key(std::string_view k) override { return FieldKey(k); }
  bool EndObject() override { return End(); }
  bool BeginArray() override { return StartArray(); }
  bool EndArray() override { return End(); }

 private:
  // One open object or array. The kind decides which of the later members are in use: seen and
  // members serve messages, map_keys and entry serve maps, count serves lists.
  struct Frame {
    enum Kind { kMessage, kList, kMap };
    Frame(Kind k, pb::Message* m, const FD* f, int d) : kind(k), msg(m), field(f), depth(d) {}

    Kind kind;
    pb::Message* msg;         // the message filled, or the holder of the list or map
    const FD* field;          // a list's or map's field; a message's field named by the last key
    int depth;                // message levels below the document's
    std::string key;          // the last key, as written
    std::vector<bool> seen;   // a message's fields given so far
    std::vector<const FD*> members;  // per oneof, the member holding a value
    std::set<std::string> map_keys;  // a map's keys so far
    pb::Message* entry = nullptr;    // a map's entry for the last key
    size_t count = 0;                // a list's elements so far
  };

  // Returns false so that a caller can refuse in one return statement. The path comes from the
  // stack as it stands, so the frames must still carry the refused value's key or index at this
  // point.
  bool Fail(std::string why) {
    error = Path() + why;
    at = Offset();
    return false;
  }

  // Where the reader is, as field names with list indexes and map keys,
  // shortened in the middle when deep.
  std::string Path() const {
    std::vector<std::string> parts;
    auto bracketed = [&parts](const std::string& inside) {
      std::string part(1, '[');
      part += inside;
      part += ']';
      parts.push_back(std::move(part));
    };
    auto shortened = [](const std::string& key) { return Cut(key, 37); };
    for (const Frame& f : stack_) {
      if (f.kind == Frame::kMessage) {
        // The document's message has nothing to name before its first key. An unknown key does
        // show, because FieldKey stores it before looking the field up.
        if (f.field == nullptr && f.key.empty()) continue;
        std::string part = parts.empty() ? "" : ".";
        part += shortened(f.key);
        parts.push_back(std::move(part));
      } else if (f.kind == Frame::kList) {
        // This is the index of the element being read, since Consumed raises count after the
        // element is done.
        bracketed(std::to_string(f.count));
      } else if (f.entry != nullptr) {
        bracketed(json::Quote(shortened(f.key)));
      }
    }
    std::string out;
    constexpr size_t kHead = 4, kTail = 8;
    for (size_t i = 0; i < parts.size(); ++i) {
      // Up to 13 parts are printed in full. With 20 parts the loop writes 0 to 3, then the dots,
      // and sets i to 11 so that its own increment resumes at 12, leaving the last 8.
      if (parts.size() > kHead + kTail + 1 && i == kHead) {
        out += "...";
        i = parts.size() - kTail - 1;
        continue;
      }
      out += parts[i];
    }
    return out.empty() ? "" : out + ": ";
  }

  // A new message to fill, checked against the nesting limit.
  bool Push(pb::Message* m, int depth) {
    // The document's own message has depth 0, so a message exactly wire::kRecursionLimit levels
    // below it is still accepted.
    if (depth > wire::kRecursionLimit) {
      return Fail("messages nest deeper than " + std::to_string(wire::kRecursionLimit) + " levels");
    }
    const pb::Descriptor* d = m->GetDescriptor();
    Frame f(Frame::kMessage, m, nullptr, depth);
    f.seen.assign(static_cast<size_t>(d->field_count()), false);
    f.members.assign(static_cast<size_t>(d->oneof_decl_count()), nullptr);
    stack_.push_back(std::move(f));
    return true;
  }

  // The field a value goes to, its holder and the nesting of a message
  // made for it; false when the value has no place here.
  struct Slot {
    pb::Message* msg;
    const FD* field;
    bool element;  // add to a list rather than set
    int depth;
  };

  // Relies on a key event having set field, or entry for a map, before the value arrives.
  Slot Target() const {
    const Frame& top = stack_.back();
    // A map entry is a message too and takes a level of its own: for a map in the document's
    // message the entry is at depth 1 and its value at 2, while the elements of a list there are
    // at 1.
    if (top.kind == Frame::kMap) return {top.entry, top.field->message_type()->map_value(), false, top.depth + 2};
    return {top.msg, top.field, top.kind == Frame::kList, top.depth + 1};
  }

  // After a value, the frame that held it is ready for the next one.
  void Consumed() {
    Frame& top = stack_.back();
    if (top.kind == Frame::kList) ++top.count;
  }

  // NoteMember is not called for null, so {"bool": null, "string": "s"} leaves the oneof free for
  // string. FieldKey has already marked the key as seen, and giving it again is refused.
  bool NullValue() {
    if (stack_.empty()) return Fail("a message is written as a JSON object, not null");
    Frame& top = stack_.back();
    if (top.kind == Frame::kList) return Fail("a list holds no null elements");
    if (top.kind == Frame::kMap) return Fail("a map holds no null values");
    // The field stays absent; a oneof member given as null is no member.
    return true;
  }

  bool Value(const Scalar& v) {
    if (stack_.empty()) return Fail("a message is written as a JSON object, not " + v.Shown());
    Slot slot = Target();
    const FD* f = slot.field;
    // A repeated field with element false means that no array was opened, so a bare scalar is
    // refused here instead of passing for a list of one.
    if (!slot.element && f->is_repeated()) {
      return Fail(std::string(f->is_map() ? "a map is written as a JSON object" : "a list is written as a JSON array") +
                  ", not " + v.Shown());
    }
    // Comes before the write because setting a second member of a oneof clears the first.
    if (!NoteMember()) return false;
    bool ok = f->cpp_type() == FD::CPPTYPE_MESSAGE ? SpecialValue(slot, v) : Set(slot.msg, f, slot.element, v);
    if (ok) Consumed();
    return ok;
  }

  // A second member of one oneof is refused; null members do not count.
  bool NoteMember() {
    Frame& top = stack_.back();
    if (top.kind != Frame::kMessage) return true;
    // This is null for the synthetic oneof behind a proto3 optional field, so such a field
    // conflicts with nothing.
    const pb::OneofDescriptor* o = top.field->real_containing_oneof();
    if (o == nullptr) return true;
    const FD*& member = top.members[static_cast<size_t>(o->index())];
    if (member != nullptr && member != top.field) {
      return Fail("oneof " + o->name() + " already holds " + member->json_name());
    }
    member = top.field;
    return true;
  }

  // The holder owns the new message, and the field counts as present even if nothing is put in it,
  // as with {} for a message or "" for a string wrapper.
  pb::Message* Child(const Slot& slot) {
    const pb::Reflection* r = slot.msg->GetReflection();
    return slot.element ? r->AddMessage(slot.msg, slot.field) : r->MutableMessage(slot.msg, slot.field);
  }

  // A scalar for a message-typed field: the bare value of a wrapper, or a
  // time written as text.
  bool SpecialValue(const Slot& slot, const Scalar& v) {
    const pb::Descriptor* d = slot.field->message_type();
    switch (SpecialOf(d)) {
      case Special::kWrapper:
        // Wrapper types keep their value in field 1, so Set treats it like a plain scalar field.
        // The add flag is false because Child has already appended the list element, if there is
        // one.
        return Set(Child(slot), d->FindFieldByNumber(1), false, v);
      case Special::kTimestamp:
      case Special::kDuration: {
        if (v.kind != Scalar::kString) return Fail("a " + d->name() + " is written as a string, not " + v.Shown());
        pb::Message* m = Child(slot);
        // The protobuf parser takes JSON text, so the decoded string is quoted again first.
        auto status = pb::util::JsonStringToMessage(json::Quote(v.s), m);
        if (!status.ok()) return Fail("invalid " + d->name() + " " + v.Shown());
        return true;
      }
      case Special::kUnsupported:
        return Fail(d->full_name() + " is not read from JSON");
      case Special::kNone:
        break;
    }
    return Fail("a message is written as a JSON object, not " + v.Shown());
  }

  bool StartObject() {
    if (stack_.empty()) return Push(root_, 0);
    Slot slot = Target();
    const FD* f = slot.field;
    // Protobuf map fields are repeated fields of entries, so this test has to precede the one for
    // lists. The frame keeps the depth of the message holding the map, hence the minus one.
    if (!slot.element && f->is_map()) {
      stack_.emplace_back(Frame::kMap, slot.msg, f, slot.depth - 1);
      return true;
    }
    if (!slot.element && f->is_repeated()) return Fail("a list is written as a JSON array, not an object");
    if (f->cpp_type() != FD::CPPTYPE_MESSAGE) {
      return Fail("a " + std::string(f->cpp_type_name()) + " field takes no object");
    }
    // Without this switch an object would be matched against the type's own fields, such as
    // {"seconds": 60} for a Timestamp.
    switch (SpecialOf(f->message_type())) {
      case Special::kWrapper: return Fail("a wrapper takes its bare value, not an object");
      case Special::kTimestamp:
      case Special::kDuration: return Fail("a " + f->message_type()->name() + " is written as a string, not an object");
      case Special::kUnsupported: return Fail(f->message_type()->full_name() + " is not read from JSON");
      case Special::kNone: break;
    }
    if (!NoteMember()) return false;
    return Push(Child(slot), slot.depth);
  }

  bool StartArray() {
    if (stack_.empty()) return Fail("a message is written as a JSON object, not an array");
    Frame& top = stack_.back();
    // Tested before Target, which for an open list returns the same repeated field and would make
    // the inner array look acceptable.
    if (top.kind == Frame::kList) return Fail("a list holds no lists");
    Slot slot = Target();
    if (top.kind == Frame::kMap || !slot.field->is_repeated() || slot.field->is_map()) {
      return Fail("the field holds one value, not a list");
    }
    // An array is no message, so the holder's depth carries over unchanged. NoteMember is not
    // needed, as a repeated field cannot belong to a oneof.
    stack_.emplace_back(Frame::kList, slot.msg, slot.field, top.depth);
    return true;
  }

  // Closes messages, lists and maps alike. The closed value then counts as one finished value of
  // its parent, which moves a list on to its next index; closing the document's object leaves the
  // stack empty.
  bool End() {
    stack_.pop_back();
    if (!stack_.empty()) Consumed();
    return true;
  }

  bool FieldKey(std::string_view k) {
    Frame& top = stack_.back();
    if (top.kind == Frame::kMap) return MapKey(top, k);
    top.key = k;
    top.field = nullptr;
    const pb::Descriptor* d = top.msg->GetDescriptor();
    // The .proto name is tried first, then the JSON names one by one. Since seen is indexed by
    // field and not by spelling, invertVerb followed by invert_verb is a repeat.
    const FD* f = d->FindFieldByName(std::string(k));
    for (int i = 0; f == nullptr && i < d->field_count(); ++i) {
      if (d->field(i)->json_name() == k) f = d->field(i);
    }
    if (f == nullptr) return Fail("unknown field in " + d->full_name());
    top.field = f;
    if (top.seen[static_cast<size_t>(f->index())]) return Fail("field " + f->name() + " given twice");
    top.seen[static_cast<size_t>(f->index())] = true;
    return true;
  }

  // Keys of other types than string are written as their text.
  bool MapKey(Frame& top, std::string_view k) {
    top.key = k;
    const FD* kf = top.field->message_type()->map_key();
    // The entry exists before its key is checked, which lets Path show a refused key. The value
    // event then fills the same entry through Target.
    top.entry = top.msg->GetReflection()->AddMessage(top.msg, top.field);
    Scalar v{Scalar::kString};
    v.s = k;
    if (kf->cpp_type() == FD::CPPTYPE_BOOL) {
      if (k != "true" && k != "false") return Fail("a bool map key is \"true\" or \"false\"");
      v = Scalar{Scalar::kBool, k == "true"};
    }
    if (!Set(top.entry, kf, false, v)) return false;
    // Compares the key stored in the entry, not its spelling: for an integer key, "1" and "01" are
    // the same.
    if (!top.map_keys.insert(internal::MapKeyText(*top.entry)).second) return Fail("map key given twice");
    return true;
  }

  // Integers: JSON integers, integral JSON numbers and decimal strings.
  template <typename T>
  bool Integer(const Scalar& v, T* out) {
    constexpr bool is_signed = std::numeric_limits<T>::is_signed;
    const std::string what = is_signed ? "an integer" : "an unsigned integer";
    switch (v.kind) {
      case Scalar::kInt:
        // The upper bound is skipped for 64-bit types: UINT64_MAX cast to int64_t is -1, which
        // would refuse even zero, and no int64_t exceeds INT64_MAX.
        if ((!is_signed && v.i < 0) || v.i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            (sizeof(T) < 8 && v.i > static_cast<int64_t>(std::numeric_limits<T>::max()))) {
          return Fail(v.Shown() + " is out of range");
        }
        *out = static_cast<T>(v.i);
        return true;
      case Scalar::kUint:
        if (v.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Fail(v.Shown() + " is out of range");
        *out = static_cast<T>(v.u);
        return true;
      case Scalar::kFloat: {
        // Infinity equals its own truncation, so 1.5e+9999 passes here and is refused by the range
        // check below, while 42.5 stops here.
        if (std::trunc(v.f) != v.f) return Fail(v.Shown() + " is not " + what);
        // 2^63 and 2^64 are exact in a double; the maxima below them are not.
        const double lo = is_signed ? static_cast<double>(std::numeric_limits<T>::min()) : 0.0;
        // The digits count leaves out the sign bit, so hi is 2^31 for int32_t and 2^32 for
        // uint32_t, one past the maximum; hence the >= below.
        const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (v.f < lo || v.f >= hi) return Fail(v.Shown() + " is out of range");
        *out = static_cast<T>(v.f);
        return true;
      }
      case Scalar::kString: {
        if (!IsDecimalInteger(v.s)) return Fail(v.Shown() + " is not " + what);
        const std::string digits(v.s);
        // The strto functions set errno on overflow but do not reset it on success, so a stale
        // ERANGE would refuse a good number.
        errno = 0;
        if (is_signed) {
          long long n = std::strtoll(digits.c_str(), nullptr, 10);
          if (errno == ERANGE || n < static_cast<long long>(std::numeric_limits<T>::min()) ||
              n > static_cast<long long>(std::numeric_limits<T>::max())) {
            return Fail(v.Shown() + " is out of range");
          }
          *out = static_cast<T>(n);
        } else {
          // Given "-1", strtoull returns the negated value wrapped to the largest unsigned number,
          // so the sign is refused first.
          if (digits[0] == '-') return Fail(v.Shown() + " is out of range");
          unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
          if (errno == ERANGE || n > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
            return Fail(v.Shown() + " is out of range");
          }
          *out = static_cast<T>(n);
        }
        return true;
      }
      case Scalar::kBool: break;
    }
    return Fail(v.Shown() + " is not " + what);
  }

  bool Real(const Scalar& v, bool single, double* out) {
    switch (v.kind) {
      case Scalar::kInt: *out = static_cast<double>(v.i); break;
      case Scalar::kUint: *out = static_cast<double>(v.u); break;
      case Scalar::kFloat:
        // A number written past the range has no value to take.
        if (std::isinf(v.f)) return Fail(v.Shown() + " is out of range");
        *out = v.f;
        break;
      // On its own strtod would also read hexadecimal, leading blanks and names such as inf, so
      // the three names are matched exactly and the rest must pass IsJsonNumber.
      case Scalar::kString:
        if (v.s == "NaN") {
          *out = std::numeric_limits<double>::quiet_NaN();
        } else if (v.s == "Infinity") {
          *out = std::numeric_limits<double>::infinity();
        } else if (v.s == "-Infinity") {
          *out = -std::numeric_limits<double>::infinity();
        } else if (IsJsonNumber(v.s)) {
          *out = std::strtod(std::string(v.s).c_str(), nullptr);
          if (std::isinf(*out)) return Fail(v.Shown() + " is out of range");
        } else {
          return Fail(v.Shown() + " is not a number");
        }
        // Strings return here because the check at the end would refuse a spelled-out Infinity for
        // a float. Finite ones still have to fit: "1e39" is past FLT_MAX, about 3.4e38.
        return !single || std::isnan(*out) || std::isinf(*out) || std::fabs(*out) <= FLT_MAX ||
               Fail(v.Shown() + " is out of range");
      case Scalar::kBool: return Fail(v.Shown() + " is not a number");
    }
    if (single && std::fabs(*out) > FLT_MAX) return Fail(v.Shown() + " is out of range");
    return true;
  }

  // Appends when add is true and sets otherwise. The value is converted before the write, so a
  // refused one leaves the field untouched.
  bool Set(pb::Message* m, const FD* f, bool add, const Scalar& v) {
    const pb::Reflection* r = m->GetReflection();
#define TARNWICK_SET(Name, value) \
  (add ? r->Add##Name(m, f, value) : r->Set##Name(m, f, value))
    switch (f->cpp_type()) {
      case FD::CPPTYPE_BOOL:
        if (v.kind != Scalar::kBool) return Fail("a bool field takes true or false, not " + v.Shown());
        TARNWICK_SET(Bool, v.b);
        return true;
#define TARNWICK_SET_INTEGER(T, Name) \
  {                                   \
    T n{};                            \
    if (!Integer(v, &n)) return false; \
    TARNWICK_SET(Name, n);            \
    return true;                      \
  }
      case FD::CPPTYPE_INT32: TARNWICK_SET_INTEGER(int32_t, Int32)
      case FD::CPPTYPE_INT64: TARNWICK_SET_INTEGER(int64_t, Int64)
      case FD::CPPTYPE_UINT32: TARNWICK_SET_INTEGER(uint32_t, UInt32)
      case FD::CPPTYPE_UINT64: TARNWICK_SET_INTEGER(uint64_t, UInt64)
#undef TARNWICK_SET_INTEGER
      case FD::CPPTYPE_DOUBLE: {
        double d{};
        if (!Real(v, false, &d)) return false;
        TARNWICK_SET(Double, d);
        return true;
      }
      case FD::CPPTYPE_FLOAT: {
        double d{};
        if (!Real(v, true, &d)) return false;
        TARNWICK_SET(Float, static_cast<float>(d));
        return true;
      }
      case FD::CPPTYPE_ENUM: {
        // A string is taken as a value's name, so "2" is refused while the number 2 is accepted.
        // Numbers are written without a lookup, so one that the enum does not name is not refused
        // here.
        if (v.kind == Scalar::kString) {
          const pb::EnumValueDescriptor* e = f->enum_type()->FindValueByName(std::string(v.s));
          if (e == nullptr) return Fail(v.Shown() + " names no value of " + f->enum_type()->full_name());
          TARNWICK_SET(EnumValue, e->number());
          return true;
        }
        // Integer would take 2.0 as 2, so numbers classed as floating are stopped before it.
        if (v.kind == Scalar::kFloat) return Fail(v.Shown() + " is not an enum value");
        int32_t n{};
        if (!Integer(v, &n)) return false;
        TARNWICK_SET(EnumValue, n);
        return true;
      }
      case FD::CPPTYPE_STRING: {
        if (v.kind != Scalar::kString) return Fail("a string field takes a string, not " + v.Shown());
        if (f->type() != FD::TYPE_BYTES) {
          TARNWICK_SET(String, std::string(v.s));
          return true;
        }
        std::string bytes;
        if (!DecodeBase64(v.s, &bytes)) return Fail(v.Shown() + " is not base64");
        TARNWICK_SET(String, std::move(bytes));
        return true;
      }
      case FD::CPPTYPE_MESSAGE: break;
    }
#undef TARNWICK_SET
    return Fail("a message is written as a JSON object, not " + v.Shown());
  }

  pb::Message* root_;
  // The innermost open object or array is last. Handlers take an empty stack to mean that the
  // value is the document itself.
  std::vector<Frame> stack_;
};

}  // namespace

Error ReadMessageJSON(std::string_view text, pb::Message* m) {
  m->Clear();
  Builder builder(m);
  // The messages' own bound is the builder's; the reader only has to find
  // the text's faults, which come first.
  json::ReadOptions options;
  options.max_depth = SIZE_MAX;
  json::ReadResult read = json::Read(text, &builder, options);
  // A syntax error wins over an earlier refusal by the builder: in {"nmae": "a", "policies": [ the
  // unknown field comes first, yet the missing end is reported.
  if (read.error) return Error("json: " + read.error.Text());
  if (!builder.error.empty()) return Error("json: " + json::Position(text, builder.at) + ": " + builder.error);
  return {};
}

}  // namespace tarnwick::api::v1
