/*
 * Renders a protobuf message as one line of text through reflection, and converts enum values
 * between number and name. String() hands its output string to a TextWriter, which keeps a stack
 * of frames and repeatedly asks the top one for its next item; nested messages push a frame, and
 * finished ones write their closing text and are popped. Declared fields come in descriptor order,
 * followed by unknown ones. EnumString() serves both callers and the writer.
 */
#include "pkg/api/v1/text.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cmath>
#include <vector>

#include "pkg/api/v1/map_order.h"
#include "platform/fmt/fmt.h"
#include "platform/utf8/utf8.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

const char kHex[] = "0123456789abcdef";

// Quotes s and escapes what would not print. Valid UTF-8 is kept, while a byte that does not
// decode is written as \x and two digits, so 0xff gives \xff.
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    size_t n = utf8::Decode(s, i, cp);
    if (n == 0) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      // Moves on by a single byte, so decoding can pick up again right after a bad one.
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7f) {
          out += "\\x";
          out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 0xF]);
        } else if (cp >= 0x80 && cp <= 0x9f) {
          out += "\\u00";
          out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 0xF]);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
}

// Kept generic so that a float is not widened before formatting: 0.1f as a double would be
// 0.10000000149011612.
template <typename T>
std::string FloatText(T v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::V(v);
}

// Writes with a stack of its own rather than the machine's: a message may
// nest as deep as the wire allows.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}

  void Message(const pb::Message& root) {
    // The root's closing text is empty, so the outermost message has no braces.
    stack_.emplace_back(&root, nullptr, "");
    while (!stack_.empty()) {
      // Step may have pushed a frame, so the top of the stack is looked up afresh on each round.
      if (Step()) continue;
      std::string_view close = stack_.back().close;
      if (!close.empty()) {
        out_.append(close);
        // After an empty message first_ is still true from Open; without this reset the next name
        // would follow the brace with no space.
        first_ = false;
      }
      stack_.pop_back();
    }
  }

 private:
  // A message, or a group of fields the schema does not declare, being
  // written; what ends it ("}", "}}" after a map entry's message value, or
  // nothing); where the walk stands in it.
  struct Frame {
    Frame(const pb::Message* msg, const pb::UnknownFieldSet* set, std::string_view end)
        : m(msg), unknown(set), close(end) {}

    // Either m or unknown is set and the other is null; Step chooses by m.
    const pb::Message* m;
    const pb::UnknownFieldSet* unknown;
    std::string_view close;
    // Index of the next declared field. It ends at field_count() + 1, which marks the unknown
    // fields as handled.
    int field = 0;
    // Position within the current repeated field, map or unknown set; it must be back at 0 before
    // another repeated field starts.
    size_t elem = 0;
    std::vector<const pb::Message*> entries;
    bool entries_loaded = false;
  };

  // Writes the frame's next item, opening a nested frame for a message;
  // false once the frame has nothing more.
  bool Step() {
    // This reference dies when stack_ grows, so the step methods advance the frame's counters
    // before they push and do not touch the frame afterwards.
    Frame& f = stack_.back();
    return f.m != nullptr ? MessageStep(f) : UnknownStep(f);
  }

  void Open(const pb::Message* m, const pb::UnknownFieldSet* unknown, std::string_view close) {
    out_.push_back('{');
    first_ = true;
    stack_.emplace_back(m, unknown, close);
  }

  // Writes one item and returns. A repeated field repeats its name, so values 1 and 2 of a field n
  // give n:1 n:2.
  bool MessageStep(Frame& fr) {
    const pb::Message& m = *fr.m;
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    while (fr.field < d->field_count()) {
      const FD* f = d->field(fr.field);
      if (f->is_map()) {
        if (!fr.entries_loaded) {
          // Loaded once per map field and kept across steps, since the walk leaves this frame
          // whenever an entry's value is a message.
          fr.entries = internal::SortedMapEntries(m, f);
          fr.entries_loaded = true;
          fr.elem = 0;
        }
        if (fr.elem < fr.entries.size()) {
          MapEntry(f, *fr.entries[fr.elem++]);
          return true;
        }
        fr.entries.clear();
        fr.entries_loaded = false;
        ++fr.field;
        continue;
      }
      if (f->is_repeated()) {
        if (fr.elem < static_cast<size_t>(r->FieldSize(m, f))) {
          Name(f->name());
          const int k = static_cast<int>(fr.elem++);
          if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
            Open(&r->GetRepeatedMessage(m, f, k), nullptr, "}");
          } else {
            Element(m, r, f, k);
          }
          return true;
        }
        fr.elem = 0;
        ++fr.field;
        continue;
      }
      ++fr.field;
      // For a proto3 scalar without explicit presence, HasField is false at the default value, so
      // zeros and empty strings are left out.
      if (!r->HasField(m, f)) continue;
      Name(f->name());
      if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
        Open(&r->GetMessage(m, f), nullptr, "}");
      } else {
        Singular(m, r, f);
      }
      return true;
    }
    if (fr.field == d->field_count()) {
      // The undeclared fields follow the declared ones, in the same braces.
      ++fr.field;
      const pb::UnknownFieldSet& set = r->GetUnknownFields(m);
      if (!set.empty()) {
        // With an empty closing text and first_ untouched, the unknown fields continue the
        // message's own list.
        stack_.emplace_back(nullptr, &set, "");
        return true;
      }
    }
    return false;
  }

  // Key and value are both written, whatever their values.
  void MapEntry(const FD* f, const pb::Message& e) {
    const FD* key = f->message_type()->map_key();
    const FD* value = f->message_type()->map_value();
    const pb::Reflection* er = e.GetReflection();
    Name(f->name());
    out_.push_back('{');
    first_ = true;
    Name("key");
    Singular(e, er, key);
    Name("value");
    if (value->cpp_type() == FD::CPPTYPE_MESSAGE) {
      // The value's frame closes the entry as well, giving for example m:{key:"a" value:{x:1}}.
      Open(&er->GetMessage(e, value), nullptr, "}}");
      return;
    }
    Singular(e, er, value);
    out_.push_back('}');
    first_ = false;
  }

  // Collects digits from the lowest up and then reverses them: 26 yields "a1", then 0x1a. The loop
  // body runs at least once, so zero gives 0x0.
  static std::string Hex(uint64_t v) {
    std::string digits;
    do {
      digits.push_back(kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    return "0x" + std::string(digits.rbegin(), digits.rend());
  }

  // Fields the schema does not declare, kept from decoding, by number.
  bool UnknownStep(Frame& fr) {
    if (fr.elem >= static_cast<size_t>(fr.unknown->field_count())) return false;
    const pb::UnknownField& u = fr.unknown->field(static_cast<int>(fr.elem++));
    Name(std::to_string(u.number()));
    switch (u.type()) {
      case pb::UnknownField::TYPE_VARINT: out_ += std::to_string(u.varint()); break;
      case pb::UnknownField::TYPE_FIXED32: out_ += Hex(u.fixed32()); break;
      case pb::UnknownField::TYPE_FIXED64: out_ += Hex(u.fixed64()); break;
      // The wire format does not tell strings, bytes and nested messages apart, so all are shown
      // as quoted text.
      case pb::UnknownField::TYPE_LENGTH_DELIMITED: AppendQuoted(out_, u.length_delimited()); break;
      case pb::UnknownField::TYPE_GROUP: Open(nullptr, &u.group(), "}"); break;
    }
    return true;
  }

  void Name(std::string_view name) {
    if (!first_) out_.push_back(' ');
    first_ = false;
    out_.append(name);
    out_.push_back(':');
  }

  void Enum(const pb::EnumDescriptor* e, int v) { out_ += EnumString(e, v); }

  // A value that is not a message.
  void Singular(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32: out_ += std::to_string(r->GetInt32(m, f)); break;
      case FD::CPPTYPE_INT64: out_ += std::to_string(r->GetInt64(m, f)); break;
      case FD::CPPTYPE_UINT32: out_ += std::to_string(r->GetUInt32(m, f)); break;
      case FD::CPPTYPE_UINT64: out_ += std::to_string(r->GetUInt64(m, f)); break;
      case FD::CPPTYPE_DOUBLE: out_ += FloatText(r->GetDouble(m, f)); break;
      case FD::CPPTYPE_FLOAT: out_ += FloatText(r->GetFloat(m, f)); break;
      case FD::CPPTYPE_BOOL: out_ += r->GetBool(m, f) ? "true" : "false"; break;
      // Read as a plain number, so a value missing from the enum still prints, as digits.
      case FD::CPPTYPE_ENUM: Enum(f->enum_type(), r->GetEnumValue(m, f)); break;
      case FD::CPPTYPE_STRING: {
        // The returned reference may point into scratch, which must therefore outlive the
        // AppendQuoted call.
        std::string scratch;
        AppendQuoted(out_, r->GetStringReference(m, f, &scratch));
        break;
      }
      case FD::CPPTYPE_MESSAGE: break;
    }
  }

  // The counterpart of Singular for item k of a repeated field; the caller has already written the
  // name.
  void Element(const pb::Message& m, const pb::Reflection* r, const FD* f, int k) {
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32: out_ += std::to_string(r->GetRepeatedInt32(m, f, k)); break;
      case FD::CPPTYPE_INT64: out_ += std::to_string(r->GetRepeatedInt64(m, f, k)); break;
      case FD::CPPTYPE_UINT32: out_ += std::to_string(r->GetRepeatedUInt32(m, f, k)); break;
      case FD::CPPTYPE_UINT64: out_ += std::to_string(r->GetRepeatedUInt64(m, f, k)); break;
      case FD::CPPTYPE_DOUBLE: out_ += FloatText(r->GetRepeatedDouble(m, f, k)); break;
      case FD::CPPTYPE_FLOAT: out_ += FloatText(r->GetRepeatedFloat(m, f, k)); break;
      case FD::CPPTYPE_BOOL: out_ += r->GetRepeatedBool(m, f, k) ? "true" : "false"; break;
      case FD::CPPTYPE_ENUM: Enum(f->enum_type(), r->GetRepeatedEnumValue(m, f, k)); break;
      case FD::CPPTYPE_STRING: {
        std::string scratch;
        AppendQuoted(out_, r->GetRepeatedStringReference(m, f, k, &scratch));
        break;
      }
      case FD::CPPTYPE_MESSAGE: break;
    }
  }

  std::string& out_;
  // True while nothing has been written since the last opening brace; Name then omits the space.
  bool first_ = true;
  std::vector<Frame> stack_;
};

}  // namespace

// A null pointer gives <nil>, whereas a message with no fields set gives an empty string.
std::string String(const pb::Message* m) {
  if (m == nullptr) return "<nil>";
  std::string out;
  TextWriter(out).Message(*m);
  return out;
}

// Falls back to the decimal number when the descriptor is null or does not know the value.
std::string EnumString(const pb::EnumDescriptor* e, int number) {
  if (e != nullptr) {
    if (const pb::EnumValueDescriptor* v = e->FindValueByNumber(number)) return v->name();
  }
  return std::to_string(number);
}

// Accepts exact value names; digits produced by EnumString's fallback are not parsed back and give
// nullopt.
std::optional<int32_t> EnumNumber(const pb::EnumDescriptor* e, std::string_view name) {
  if (e == nullptr) return std::nullopt;
  const pb::EnumValueDescriptor* v = e->FindValueByName(std::string(name));
  if (v == nullptr) return std::nullopt;
  return v->number();
}

}  // namespace tarnwick::api::v1
