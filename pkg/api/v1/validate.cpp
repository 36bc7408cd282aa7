#include "pkg/api/v1/validate.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>
#include <vector>

#include "pkg/api/v1/map_order.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

bool IsSchemaMessage(const pb::Descriptor* d) {
  return d != nullptr && d->file()->package() == "tarnwick.api.v1";
}

class Walker {
 public:
  Walker(bool all, const MessageCheck& check) : all_(all), check_(check) {}

  // False once a failure ends a first-failure walk.
  bool Visit(const pb::Message& m) {
    if (check_) {
      if (Error err = check_(m); err) {
        errors_.push_back(err);
        if (!all_) return false;
      }
    }
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (f->real_containing_oneof() != nullptr) continue;
      if (!Field(m, r, f)) return false;
    }
    for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
      const FD* set = r->GetOneofFieldDescriptor(m, d->oneof_decl(i));
      if (set != nullptr && !Field(m, r, set)) return false;
    }
    return true;
  }

  Error Result() const {
    if (errors_.empty()) return {};
    if (errors_.size() == 1) return errors_.front();
    std::string text;
    for (const Error& e : errors_) {
      if (!text.empty()) text += "; ";
      text += e.Text();
    }
    return Error(text);
  }

 private:
  bool Field(const pb::Message& m, const pb::Reflection* r, const FD* f) {
    if (f->is_map()) {
      const FD* value = f->message_type()->map_value();
      if (value->cpp_type() != FD::CPPTYPE_MESSAGE || !IsSchemaMessage(value->message_type())) return true;
      std::vector<const pb::Message*> entries = internal::SortedMapEntries(m, f);
      for (const pb::Message* e : entries) {
        if (!Visit(e->GetReflection()->GetMessage(*e, value))) return false;
      }
      return true;
    }
    if (f->cpp_type() != FD::CPPTYPE_MESSAGE || !IsSchemaMessage(f->message_type())) return true;
    if (f->is_repeated()) {
      for (int k = 0; k < r->FieldSize(m, f); ++k) {
        if (!Visit(r->GetRepeatedMessage(m, f, k))) return false;
      }
      return true;
    }
    if (!r->HasField(m, f)) return true;
    return Visit(r->GetMessage(m, f));
  }

  bool all_;
  const MessageCheck& check_;
  std::vector<Error> errors_;
};

}  // namespace

Error Walk(const pb::Message* m, bool all, const MessageCheck& check) {
  if (m == nullptr) return {};
  Walker w(all, check);
  w.Visit(*m);
  return w.Result();
}

Error Validate(const pb::Message* m) { return Walk(m, false, nullptr); }
Error ValidateAll(const pb::Message* m) { return Walk(m, true, nullptr); }

}  // namespace tarnwick::api::v1
