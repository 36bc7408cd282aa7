#include "pkg/api/v1/validate.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkg/api/v1/map_order.h"
#include "pkg/api/v1/names.h"

namespace tarnwick::api::v1 {

ValidationError::ValidationError(std::string message, std::string field, std::string reason, tarnwick::Error cause,
                                 bool key)
    : message_(std::move(message)),
      field_(std::move(field)),
      reason_(std::move(reason)),
      cause_(std::move(cause)),
      key_(key) {}

std::string ValidationError::ErrorName() const { return message_ + "ValidationError"; }

std::string ValidationError::Error() const {
  std::string out = "invalid ";
  if (key_) out += "key for ";
  out += message_ + "." + field_ + ": " + reason_;
  if (cause_) out += " | caused by: " + cause_.Text();
  return out;
}

std::string MultiError::Error() const {
  std::string out;
  for (size_t i = 0; i < errors_.size(); ++i) {
    if (i > 0) out += "; ";
    out += errors_[i].Text();
  }
  return out;
}

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

constexpr const char* kEmbedded = "embedded message failed validation";

bool IsSchemaMessage(const pb::Descriptor* d) {
  return d != nullptr && d->file()->package() == "tarnwick.api.v1";
}

// Condition.Op -> Condition_Op, as the generated records are named.
std::string RecordName(const pb::Descriptor* d) {
  std::string name = d->full_name().substr(d->file()->package().size() + 1);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

std::string MapKeyText(const pb::Message& entry) {
  const FD* key = entry.GetDescriptor()->map_key();
  const pb::Reflection* r = entry.GetReflection();
  switch (key->cpp_type()) {
    case FD::CPPTYPE_INT32: return std::to_string(r->GetInt32(entry, key));
    case FD::CPPTYPE_INT64: return std::to_string(r->GetInt64(entry, key));
    case FD::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(entry, key));
    case FD::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(entry, key));
    case FD::CPPTYPE_BOOL: return r->GetBool(entry, key) ? "true" : "false";
    default: return r->GetString(entry, key);
  }
}

class Walker {
 public:
  Walker(bool all, const MessageCheck& check) : all_(all), check_(check) {}

  // The message's own failure and those of the messages it holds.
  tarnwick::Error Visit(const pb::Message& m) {
    std::vector<tarnwick::Error> errors;
    if (check_) {
      if (tarnwick::Error err = check_(m); err) {
        if (!all_) return err;
        errors.push_back(err);
      }
    }
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (f->real_containing_oneof() != nullptr) continue;
      if (!Field(m, r, f, errors)) return errors.back();
    }
    for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
      const FD* set = r->GetOneofFieldDescriptor(m, d->oneof_decl(i));
      if (set != nullptr && !Field(m, r, set, errors)) return errors.back();
    }
    if (errors.empty()) return {};
    return tarnwick::Error(MultiError(std::move(errors)).Error());
  }

 private:
  // False once a failure ends a first-failure walk.
  bool Child(const pb::Message& holder, const pb::Message& child, const std::string& field,
             std::vector<tarnwick::Error>& errors) {
    tarnwick::Error err = Visit(child);
    if (!err) return true;
    errors.emplace_back(ValidationError(RecordName(holder.GetDescriptor()), field, kEmbedded, err).Error());
    return all_;
  }

  bool Field(const pb::Message& m, const pb::Reflection* r, const FD* f, std::vector<tarnwick::Error>& errors) {
    const std::string name = internal::UpperCamelCase(f->name());
    if (f->is_map()) {
      const FD* value = f->message_type()->map_value();
      if (value->cpp_type() != FD::CPPTYPE_MESSAGE || !IsSchemaMessage(value->message_type())) return true;
      for (const pb::Message* e : internal::SortedMapEntries(m, f)) {
        const std::string at = name + "[" + MapKeyText(*e) + "]";
        if (!Child(m, e->GetReflection()->GetMessage(*e, value), at, errors)) return false;
      }
      return true;
    }
    if (f->cpp_type() != FD::CPPTYPE_MESSAGE || !IsSchemaMessage(f->message_type())) return true;
    if (f->is_repeated()) {
      for (int k = 0; k < r->FieldSize(m, f); ++k) {
        if (!Child(m, r->GetRepeatedMessage(m, f, k), name + "[" + std::to_string(k) + "]", errors)) return false;
      }
      return true;
    }
    if (!r->HasField(m, f)) return true;
    return Child(m, r->GetMessage(m, f), name, errors);
  }

  bool all_;
  const MessageCheck& check_;
};

}  // namespace

tarnwick::Error Walk(const pb::Message* m, bool all, const MessageCheck& check) {
  if (m == nullptr) return {};
  return Walker(all, check).Visit(*m);
}

tarnwick::Error Validate(const pb::Message* m) { return Walk(m, false, nullptr); }
tarnwick::Error ValidateAll(const pb::Message* m) { return Walk(m, true, nullptr); }

}  // namespace tarnwick::api::v1
