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

// Walks with a stack of its own rather than the machine's: a message may
// nest as deep as the wire allows.
class Walker {
 public:
  Walker(bool all, const MessageCheck& check) : all_(all), check_(check) {}

  // The message's own failure and those of the messages it holds.
  tarnwick::Error Visit(const pb::Message& root) {
    tarnwick::Error failed;
    if (!Enter(root, &failed)) return failed;
    for (;;) {
      Frame& top = stack_.back();
      tarnwick::Error result;
      if (top.next < top.children.size()) {
        const pb::Message* child = top.children[top.next++].message;
        if (Enter(*child, &result)) continue;
        // The child failed its own check: a failure of top's field.
      } else {
        if (!top.errors.empty()) result = tarnwick::Error(MultiError(std::move(top.errors)).Error());
        stack_.pop_back();
        if (stack_.empty()) return result;
      }
      // A failed message is a failure of the field that holds it; a
      // first-failure walk ends its holders with it, one after another.
      while (result) {
        Frame& holder = stack_.back();
        const Child& c = holder.children[holder.next - 1];
        holder.errors.emplace_back(
            ValidationError(RecordName(holder.message->GetDescriptor()), c.field, kEmbedded, result).Error());
        if (all_) break;
        result = holder.errors.back();
        stack_.pop_back();
        if (stack_.empty()) return result;
      }
    }
  }

 private:
  struct Child {
    const pb::Message* message;
    std::string field;
  };
  struct Frame {
    const pb::Message* message;
    std::vector<Child> children;
    size_t next = 0;
    std::vector<tarnwick::Error> errors;
  };

  // Checks m and opens its frame; false (with the failure) when a
  // first-failure walk ends at m's own check.
  bool Enter(const pb::Message& m, tarnwick::Error* failed) {
    tarnwick::Error err;
    if (check_) err = check_(m);
    if (err && !all_) {
      *failed = err;
      return false;
    }
    stack_.push_back(Frame{&m, Children(m), 0, {}});
    if (err) stack_.back().errors.push_back(err);
    return true;
  }

  // The messages m holds that the walk enters, in its order.
  static std::vector<Child> Children(const pb::Message& m) {
    std::vector<Child> out;
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const FD* f = d->field(i);
      if (f->real_containing_oneof() == nullptr) Field(m, r, f, out);
    }
    for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
      const FD* set = r->GetOneofFieldDescriptor(m, d->oneof_decl(i));
      if (set != nullptr) Field(m, r, set, out);
    }
    return out;
  }

  static void Field(const pb::Message& m, const pb::Reflection* r, const FD* f, std::vector<Child>& out) {
    const std::string name = internal::UpperCamelCase(f->name());
    if (f->is_map()) {
      const FD* value = f->message_type()->map_value();
      if (value->cpp_type() != FD::CPPTYPE_MESSAGE || !IsSchemaMessage(value->message_type())) return;
      for (const pb::Message* e : internal::SortedMapEntries(m, f)) {
        out.push_back({&e->GetReflection()->GetMessage(*e, value), name + "[" + internal::MapKeyText(*e) + "]"});
      }
      return;
    }
    if (f->cpp_type() != FD::CPPTYPE_MESSAGE || !IsSchemaMessage(f->message_type())) return;
    if (f->is_repeated()) {
      for (int k = 0; k < r->FieldSize(m, f); ++k) {
        out.push_back({&r->GetRepeatedMessage(m, f, k), name + "[" + std::to_string(k) + "]"});
      }
      return;
    }
    if (r->HasField(m, f)) out.push_back({&r->GetMessage(m, f), name});
  }

  bool all_;
  const MessageCheck& check_;
  std::vector<Frame> stack_;
};

}  // namespace

tarnwick::Error Walk(const pb::Message* m, bool all, const MessageCheck& check) {
  if (m == nullptr) return {};
  return Walker(all, check).Visit(*m);
}

tarnwick::Error Validate(const pb::Message* m) { return Walk(m, false, nullptr); }
tarnwick::Error ValidateAll(const pb::Message* m) { return Walk(m, true, nullptr); }

}  // namespace tarnwick::api::v1
