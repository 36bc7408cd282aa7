#pragma once

// The entries of a map field in ascending key order (text keys by bytes,
// number keys by value), the order every deterministic walk of a map uses,
// and a map entry's key as text.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick::api::v1::internal {

inline std::vector<const google::protobuf::Message*> SortedMapEntries(const google::protobuf::Message& m,
                                                                       const google::protobuf::FieldDescriptor* f) {
  using FD = google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection* r = m.GetReflection();
  std::vector<const google::protobuf::Message*> entries;
  int n = r->FieldSize(m, f);
  entries.reserve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) entries.push_back(&r->GetRepeatedMessage(m, f, k));
  const FD* key = f->message_type()->map_key();
  std::stable_sort(entries.begin(), entries.end(), [key](const auto* a, const auto* b) {
    const google::protobuf::Reflection* er = a->GetReflection();
    switch (key->cpp_type()) {
      case FD::CPPTYPE_INT32: return er->GetInt32(*a, key) < er->GetInt32(*b, key);
      case FD::CPPTYPE_INT64: return er->GetInt64(*a, key) < er->GetInt64(*b, key);
      case FD::CPPTYPE_UINT32: return er->GetUInt32(*a, key) < er->GetUInt32(*b, key);
      case FD::CPPTYPE_UINT64: return er->GetUInt64(*a, key) < er->GetUInt64(*b, key);
      case FD::CPPTYPE_BOOL: return er->GetBool(*a, key) < er->GetBool(*b, key);
      default: return er->GetString(*a, key) < er->GetString(*b, key);
    }
  });
  return entries;
}

// Numbers in decimal, bools as true or false, texts as they are.
inline std::string MapKeyText(const google::protobuf::Message& entry) {
  using FD = google::protobuf::FieldDescriptor;
  const FD* key = entry.GetDescriptor()->map_key();
  const google::protobuf::Reflection* r = entry.GetReflection();
  switch (key->cpp_type()) {
    case FD::CPPTYPE_INT32: return std::to_string(r->GetInt32(entry, key));
    case FD::CPPTYPE_INT64: return std::to_string(r->GetInt64(entry, key));
    case FD::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(entry, key));
    case FD::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(entry, key));
    case FD::CPPTYPE_BOOL: return r->GetBool(entry, key) ? "true" : "false";
    default: return r->GetString(entry, key);
  }
}

}  // namespace tarnwick::api::v1::internal
