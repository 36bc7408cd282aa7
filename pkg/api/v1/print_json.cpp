/*
 * Turns a protobuf message into JSON by reflection. The loop in Message asks Step for one item of
 * the frame on top of the stack: a scalar goes straight to the writer, while a message gets a
 * frame of its own that is finished before its parent goes on. Each frame remembers its field and
 * element, so the walk resumes where it stopped. An error ends the walk at once, with objects
 * still open in the writer.
 */
#include "pkg/api/v1/print_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "pkg/api/v1/map_order.h"
#include "pkg/api/v1/names.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// Standard alphabet with padding. The single byte "M" (0x4D) gives v = 0x4D0000, whose top two
// groups of six bits are 19 and 16, so the result is "TQ==".
std::string Base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for an input of one byte or none.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out.push_back(abc[(v >> 18) & 63]);
    out.push_back(abc[(v >> 12) & 63]);
    out.push_back(abc[(v >> 6) & 63]);
    out.push_back(abc[v & 63]);
  }
  if (i < in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(abc[(v >> 18) & 63]);
    out.push_back(abc[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? abc[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

template <typename T>
Error Unsupported(T v) {
  return Error("json: unsupported value: " + fmt::V(v));
}

// -0 is set for the run time (its bits are not zero) but zero for the
// print form, which leaves zeros out.
bool IsNegativeZero(const pb::Message& m, const pb::Reflection* r, const FD* f) {
  if (f->cpp_type() == FD::CPPTYPE_DOUBLE) return r->GetDouble(m, f) == 0;
  if (f->cpp_type() == FD::CPPTYPE_FLOAT) return r->GetFloat(m, f) == 0;
  return false;
}

// Writes with a stack of its own rather than the machine's: a message may
// nest as deep as the wire allows.
class JSONWriter {
 public:
  explicit JSONWriter(json::Writer& w) : w_(w) {}

  Error Message(const pb::Message& root) {
    Open(root, 0);
    while (!stack_.empty()) {
      bool more = false;
      // Step may push a frame and so reallocate stack_; the loop takes back() afresh each time and
      // keeps no reference across calls.
      if (auto err = Step(stack_.back(), &more); err) return err;
      if (more) continue;
      // The message's own braces, then those of the oneof holding it.
      for (int i = 0; i <= stack_.back().wrappers; ++i) w_.EndObject();
      stack_.pop_back();
    }
    return {};
  }

 private:
  // A message being written and where the walk stands in it: the field,
  // the next element of a list or map (-1 before it began).
  struct Frame {
    Frame(const pb::Message* msg, int around) : m(msg), wrappers(around) {}

    // Borrowed: the root message must stay alive and unchanged until the walk ends.
    const pb::Message* m;
    int wrappers;  // objects around the message still to be closed after it
    // An index in declaration order, not the field number.
    int field = 0;
    int elem = -1;
    // The current map's entries, sorted once when the map begins and kept while its message values
    // are written; the pointers lead into m.
    std::vector<std::pair<std::string, const pb::Message*>> entries;
  };

  // Writes the opening brace; Message writes the closing one when the new frame is done. The push
  // can move the frames, so Step advances its position before calling this and does not touch fr
  // afterwards.
  void Open(const pb::Message& m, int wrappers) {
    w_.BeginObject();
    stack_.emplace_back(&m, wrappers);
  }

  // Writes the frame's next item, opening a frame for a message; *more is
  // false once the frame has nothing left.
  Error Step(Frame& fr, bool* more) {
    const pb::Message& m = *fr.m;
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    *more = true;
    while (fr.field < d->field_count()) {
      const FD* f = d->field(fr.field);
      // The synthetic oneof of a proto3 optional field does not count here, so such a field takes
      // the ordinary path below.
      if (const pb::OneofDescriptor* o = f->real_containing_oneof()) {
        ++fr.field;
        // For members a, b and c the whole oneof is written at a, and b and c are skipped,
        // whichever is set.
        if (o->field(0) != f) continue;
        w_.Key(OneofKey(o->name()));
        const FD* set = r->GetOneofFieldDescriptor(m, o);
        if (set == nullptr) {
          w_.Null();
          return {};
        }
        w_.BeginObject();
        w_.Key(OneofKey(set->name()));
        if (set->cpp_type() == FD::CPPTYPE_MESSAGE) {
          // The 1 makes Message close two objects: the member's value and the one-key object
          // around it. A scalar member closes the latter itself, below.
          Open(r->GetMessage(m, set), 1);
          return {};
        }
        if (auto err = Singular(m, r, set); err) return err;
        w_.EndObject();
        return {};
      }
      if (f->is_repeated()) {
        // First visit to this list or map; an empty one is dropped before its key is written.
        if (fr.elem < 0) {
          if (r->FieldSize(m, f) == 0) {
            ++fr.field;
            continue;
          }
          w_.Key(f->name());
          if (f->is_map()) {
            LoadMap(m, r, f, fr.entries);
            w_.BeginObject();
          } else {
            w_.BeginArray();
          }
          fr.elem = 0;
        }
        if (f->is_map()) {
          if (fr.elem < static_cast<int>(fr.entries.size())) {
            // With two entries elem goes 0, 1, 2 over three visits, and the third finds none left
            // and closes the object.
            const auto& [k, e] = fr.entries[static_cast<size_t>(fr.elem++)];
            w_.Key(k);
            const FD* value = f->message_type()->map_value();
            if (value->cpp_type() == FD::CPPTYPE_MESSAGE) {
              Open(e->GetReflection()->GetMessage(*e, value), 0);
              return {};
            }
            return Singular(*e, e->GetReflection(), value);
          }
          w_.EndObject();
          fr.entries.clear();
        } else {
          if (fr.elem < r->FieldSize(m, f)) {
            const int k = fr.elem++;
            if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
              Open(r->GetRepeatedMessage(m, f, k), 0);
              return {};
            }
            return Element(m, r, f, k);
          }
          w_.EndArray();
        }
        // Back to "not begun", or the next list or map would go without its key and opening
        // bracket.
        fr.elem = -1;
        ++fr.field;
        continue;
      }
      ++fr.field;
      // HasField is false for a zero scalar without explicit presence; a message that is present
      // but empty passes.
      if (!r->HasField(m, f) || IsNegativeZero(m, r, f)) continue;
      w_.Key(f->name());
      if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
        Open(r->GetMessage(m, f), 0);
        return {};
      }
      return Singular(m, r, f);
    }
    *more = false;
    return {};
  }

  // A value that is not a message.
  Error Singular(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32: w_.Int(r->GetInt32(m, f)); break;
      case FD::CPPTYPE_INT64: w_.Int(r->GetInt64(m, f)); break;
      case FD::CPPTYPE_UINT32: w_.Uint(r->GetUInt32(m, f)); break;
      case FD::CPPTYPE_UINT64: w_.Uint(r->GetUInt64(m, f)); break;
      case FD::CPPTYPE_DOUBLE: {
        double v = r->GetDouble(m, f);
        if (!w_.Double(v)) return Unsupported(v);
        break;
      }
      case FD::CPPTYPE_FLOAT: {
        float v = r->GetFloat(m, f);
        if (!w_.Float(v)) return Unsupported(v);
        break;
      }
      case FD::CPPTYPE_BOOL: w_.Bool(r->GetBool(m, f)); break;
      // Read as a number, so a value the enum does not declare prints too.
      case FD::CPPTYPE_ENUM: w_.Int(r->GetEnumValue(m, f)); break;
      case FD::CPPTYPE_STRING: {
        std::string scratch;
        // The reference may point at scratch, which must therefore outlive s.
        const std::string& s = r->GetStringReference(m, f, &scratch);
        w_.String(f->type() == FD::TYPE_BYTES ? Base64(s) : s);
        break;
      }
      case FD::CPPTYPE_MESSAGE: break;
    }
    return {};
  }

  // The counterpart of Singular for element k of a list, since reflection reads repeated fields
  // through accessors of their own.
  Error Element(const pb::Message& m, const pb::Reflection* r, const FD* f, int k) {
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32: w_.Int(r->GetRepeatedInt32(m, f, k)); break;
      case FD::CPPTYPE_INT64: w_.Int(r->GetRepeatedInt64(m, f, k)); break;
      case FD::CPPTYPE_UINT32: w_.Uint(r->GetRepeatedUInt32(m, f, k)); break;
      case FD::CPPTYPE_UINT64: w_.Uint(r->GetRepeatedUInt64(m, f, k)); break;
      case FD::CPPTYPE_DOUBLE: {
        double v = r->GetRepeatedDouble(m, f, k);
        if (!w_.Double(v)) return Unsupported(v);
        break;
      }
      case FD::CPPTYPE_FLOAT: {
        float v = r->GetRepeatedFloat(m, f, k);
        if (!w_.Float(v)) return Unsupported(v);
        break;
      }
      case FD::CPPTYPE_BOOL: w_.Bool(r->GetRepeatedBool(m, f, k)); break;
      case FD::CPPTYPE_ENUM: w_.Int(r->GetRepeatedEnumValue(m, f, k)); break;
      case FD::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& s = r->GetRepeatedStringReference(m, f, k, &scratch);
        w_.String(f->type() == FD::TYPE_BYTES ? Base64(s) : s);
        break;
      }
      case FD::CPPTYPE_MESSAGE: break;
    }
    return {};
  }

  // Keys sort as texts, numbers included ("10" before "9").
  static void LoadMap(const pb::Message& m, const pb::Reflection* r, const FD* f,
                      std::vector<std::pair<std::string, const pb::Message*>>& entries) {
    entries.clear();
    for (int k = 0; k < r->FieldSize(m, f); ++k) {
      const pb::Message& e = r->GetRepeatedMessage(m, f, k);
      entries.emplace_back(internal::MapKeyText(e), &e);
    }
    // Compared by bytes, so "-1" comes before "0" and "false" before "true".
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  json::Writer& w_;
  std::vector<Frame> stack_;
};

}  // namespace

std::string OneofKey(std::string_view name) {
  std::string out = internal::UpperCamelCase(name);
  // A generated record's String method takes the plain name.
  if (out == "String") out += '_';
  return out;
}

Error WriteMessageJSON(json::Writer& w, const pb::Message& m) { return JSONWriter(w).Message(m); }

}  // namespace tarnwick::api::v1
