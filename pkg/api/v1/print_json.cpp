#include "pkg/api/v1/print_json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "pkg/api/v1/names.h"
#include "platform/fmt/fmt.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

std::string Base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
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

class JSONWriter {
 public:
  explicit JSONWriter(json::Writer& w) : w_(w) {}

  Error Message(const pb::Message& m) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    w_.BeginObject();
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (const pb::OneofDescriptor* o = f->real_containing_oneof()) {
        if (o->field(0) != f) continue;
        if (auto err = Oneof(m, r, o); err) return err;
        continue;
      }
      if (f->is_repeated()) {
        if (r->FieldSize(m, f) == 0) continue;
        w_.Key(f->name());
        if (auto err = f->is_map() ? Map(m, r, f) : List(m, r, f); err) return err;
        continue;
      }
      if (!r->HasField(m, f) || IsNegativeZero(m, r, f)) continue;
      w_.Key(f->name());
      if (auto err = Singular(m, r, f); err) return err;
    }
    w_.EndObject();
    return {};
  }

 private:
  Error Oneof(const pb::Message& m, const pb::Reflection* r, const pb::OneofDescriptor* o) {
    w_.Key(OneofKey(o->name()));
    const FD* set = r->GetOneofFieldDescriptor(m, o);
    if (set == nullptr) {
      w_.Null();
      return {};
    }
    w_.BeginObject();
    w_.Key(OneofKey(set->name()));
    if (auto err = Singular(m, r, set); err) return err;
    w_.EndObject();
    return {};
  }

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
      case FD::CPPTYPE_ENUM: w_.Int(r->GetEnumValue(m, f)); break;
      case FD::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& s = r->GetStringReference(m, f, &scratch);
        w_.String(f->type() == FD::TYPE_BYTES ? Base64(s) : s);
        break;
      }
      case FD::CPPTYPE_MESSAGE: return Message(r->GetMessage(m, f));
    }
    return {};
  }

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
      case FD::CPPTYPE_MESSAGE: return Message(r->GetRepeatedMessage(m, f, k));
    }
    return {};
  }

  Error List(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    w_.BeginArray();
    for (int k = 0; k < r->FieldSize(m, f); ++k) {
      if (auto err = Element(m, r, f, k); err) return err;
    }
    w_.EndArray();
    return {};
  }

  static std::string KeyText(const pb::Message& e, const FD* key) {
    const pb::Reflection* r = e.GetReflection();
    switch (key->cpp_type()) {
      case FD::CPPTYPE_INT32: return std::to_string(r->GetInt32(e, key));
      case FD::CPPTYPE_INT64: return std::to_string(r->GetInt64(e, key));
      case FD::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(e, key));
      case FD::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(e, key));
      case FD::CPPTYPE_BOOL: return r->GetBool(e, key) ? "true" : "false";
      default: return r->GetString(e, key);
    }
  }

  // Keys sort as texts, numbers included ("10" before "9").
  Error Map(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    const FD* key = f->message_type()->map_key();
    const FD* value = f->message_type()->map_value();
    std::vector<std::pair<std::string, const pb::Message*>> entries;
    for (int k = 0; k < r->FieldSize(m, f); ++k) {
      const pb::Message& e = r->GetRepeatedMessage(m, f, k);
      entries.emplace_back(KeyText(e, key), &e);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    w_.BeginObject();
    for (const auto& [k, e] : entries) {
      w_.Key(k);
      if (auto err = Singular(*e, e->GetReflection(), value); err) return err;
    }
    w_.EndObject();
    return {};
  }

  json::Writer& w_;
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
