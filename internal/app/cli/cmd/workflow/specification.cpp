#include "internal/app/cli/cmd/workflow/specification.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

namespace tarnwick::cli::cmd::workflow {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;
using Json = nlohmann::json;

// The DOM builder, reporting a syntax error instead of throwing it.
struct Builder : nlohmann::detail::json_sax_dom_parser<Json> {
  explicit Builder(Json& root) : json_sax_dom_parser(root, false) {}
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

Error Mismatch(const Json& v, const FD* f) {
  return Error(std::string("cannot decode ") + KindOf(v) + " into field " + f->full_name() + " of type " +
               f->type_name());
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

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
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) return false;
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return false;
    }
    *out = static_cast<T>(i);
    return true;
  }
  return false;
}

Error DecodeMessage(const Json& v, pb::Message* m);

// The zero of a scalar field's kind, for a null list element.
Json ZeroFor(const FD* f) {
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
    Json parsed = Json::parse(key, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_number_integer()) return Mismatch(k, kf);
    k = parsed;
  }
  if (auto err = DecodeValue(k, entry, kf); err) return err;
  return DecodeValue(v, entry, vf);
}

Error DecodeMessage(const Json& v, pb::Message* m) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Error(std::string("cannot decode ") + KindOf(v) + " into " + m->GetDescriptor()->full_name());
  const pb::Descriptor* d = m->GetDescriptor();
  for (const auto& [key, value] : v.items()) {
    const FD* f = FieldFor(d, key);
    if (f == nullptr || value.is_null()) continue;
    if (f->is_map()) {
      if (!value.is_object()) return Mismatch(value, f);
      for (const auto& [mk, mv] : value.items()) {
        if (auto err = DecodeMapEntry(mk, mv, m, f); err) return err;
      }
    } else if (f->is_repeated()) {
      if (!value.is_array()) return Mismatch(value, f);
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

}  // namespace

Result<api::v1::WorkflowDefinition> decodeSpecification(std::string_view json) {
  Json root;
  Builder builder(root);
  if (!Json::sax_parse(json.begin(), json.end(), &builder)) return Error(builder.error);
  api::v1::WorkflowDefinition def;
  if (auto err = DecodeMessage(root, &def); err) return err;
  return def;
}

}  // namespace tarnwick::cli::cmd::workflow
