#include "pkg/api/v1/validate.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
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

// What the walk enters of one message type: its fields of schema message
// types outside oneofs, in declaration order, then its oneofs.
struct Slot {
  const FD* field = nullptr;  // none for a oneof
  const pb::OneofDescriptor* oneof = nullptr;
  const FD* mapValue = nullptr;  // a map's value field
  bool repeated = false;
  const pb::Descriptor* child = nullptr;  // the type of the records entered
};
using Plan = std::vector<Slot>;

Plan BuildPlan(const pb::Descriptor* d) {
  Plan plan;
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    if (f->real_containing_oneof() != nullptr) continue;
    if (f->is_map()) {
      const FD* value = f->message_type()->map_value();
      if (value->cpp_type() == FD::CPPTYPE_MESSAGE && IsSchemaMessage(value->message_type())) {
        plan.push_back({f, nullptr, value, true, value->message_type()});
      }
    } else if (f->cpp_type() == FD::CPPTYPE_MESSAGE && IsSchemaMessage(f->message_type())) {
      plan.push_back({f, nullptr, nullptr, f->is_repeated(), f->message_type()});
    }
  }
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) plan.push_back({nullptr, d->oneof_decl(i), nullptr, false, nullptr});
  return plan;
}

// Descriptors never change: each type's plan is made once.
const Plan& PlanFor(const pb::Descriptor* d) {
  static std::shared_mutex mu;
  static std::unordered_map<const pb::Descriptor*, std::unique_ptr<const Plan>> plans;
  {
    std::shared_lock lock(mu);
    if (auto it = plans.find(d); it != plans.end()) return *it->second;
  }
  auto plan = std::make_unique<const Plan>(BuildPlan(d));
  std::unique_lock lock(mu);
  return *plans.try_emplace(d, std::move(plan)).first->second;
}

// Walks with a stack of its own rather than the machine's: a message may
// nest as deep as the wire allows. The children of a message are found as
// the walk reaches them, and named only when one fails.
class Walker {
 public:
  Walker(bool all, const MessageCheck& check) : all_(all), check_(check) {}

  // The message's own failure and those of the messages it holds.
  tarnwick::Error Visit(const pb::Message& root) {
    tarnwick::Error failed;
    if (!Enter(root, root.GetDescriptor(), &failed)) return failed;
    for (;;) {
      tarnwick::Error result;
      const pb::Descriptor* type = nullptr;
      if (const pb::Message* child = Next(stack_.back(), &type)) {
        if (Enter(*child, type, &result)) continue;
        // The child failed its own check: a failure of top's field.
      } else {
        Frame& top = stack_.back();
        if (!top.errors.empty()) result = tarnwick::Error(MultiError(std::move(top.errors)).Error());
        stack_.pop_back();
        if (stack_.empty()) return result;
      }
      // A failed message is a failure of the field that holds it; a
      // first-failure walk ends its holders with it, one after another.
      while (result) {
        Frame& holder = stack_.back();
        holder.errors.emplace_back(
            ValidationError(RecordName(holder.message->GetDescriptor()), ChildName(holder), kEmbedded, result).Error());
        if (all_) break;
        result = holder.errors.back();
        stack_.pop_back();
        if (stack_.empty()) return result;
      }
    }
  }

 private:
  struct Frame {
    Frame(const pb::Message* m, const Plan* p, const pb::Reflection* refl) : message(m), plan(p), r(refl) {}
    const pb::Message* message;
    const Plan* plan;
    const pb::Reflection* r;
    size_t slot = 0;
    int elem = 0;  // the next element of the slot's field
    // The child last entered: its field, its element and its map entry.
    const FD* field = nullptr;
    int index = -1;
    const pb::Message* entry = nullptr;
    const pb::Reflection* entries = nullptr;  // of the map being walked
    // The entries of the map being walked, in key order.
    std::vector<const pb::Message*> sorted;
    std::vector<tarnwick::Error> errors;
  };

  // What the walk needs of a message type, found once per walk: the
  // message's own accessors to it, and the shared plans, cost more.
  struct Type {
    const Plan* plan;
    const pb::Reflection* r;
  };
  const Type& TypeOf(const pb::Descriptor* d, const pb::Message& m) {
    auto [it, added] = types_.try_emplace(d, Type{nullptr, nullptr});
    if (added) it->second = Type{&PlanFor(d), m.GetReflection()};
    return it->second;
  }

  // Checks m, of type d, and opens its frame; false (with the failure) when
  // a first-failure walk ends at m's own check.
  bool Enter(const pb::Message& m, const pb::Descriptor* d, tarnwick::Error* failed) {
    tarnwick::Error err;
    if (check_) err = check_(m);
    if (err && !all_) {
      *failed = err;
      return false;
    }
    const Type& t = TypeOf(d, m);
    stack_.emplace_back(&m, t.plan, t.r);
    if (err) stack_.back().errors.push_back(err);
    return true;
  }

  // The next message f holds that the walk enters, with its type, or none.
  const pb::Message* Next(Frame& f, const pb::Descriptor** type) {
    const pb::Message& m = *f.message;
    for (; f.slot < f.plan->size(); ++f.slot, f.elem = 0, f.sorted.clear()) {
      const Slot& s = (*f.plan)[f.slot];
      f.entry = nullptr;
      f.index = -1;
      if (s.oneof != nullptr) {
        if (f.elem++ > 0) continue;
        const FD* set = f.r->GetOneofFieldDescriptor(m, s.oneof);
        if (set == nullptr || set->cpp_type() != FD::CPPTYPE_MESSAGE || !IsSchemaMessage(set->message_type())) {
          continue;
        }
        f.field = set;
        *type = set->message_type();
        return &f.r->GetMessage(m, set);
      }
      f.field = s.field;
      *type = s.child;
      if (s.mapValue != nullptr) {
        if (f.elem >= f.r->FieldSize(m, s.field)) continue;
        if (f.elem == 0) f.sorted = internal::SortedMapEntries(m, s.field);
        f.entry = f.sorted[static_cast<size_t>(f.elem)];
        // Entries are all of one type.
        if (f.elem++ == 0) f.entries = f.entry->GetReflection();
        return &f.entries->GetMessage(*f.entry, s.mapValue);
      }
      if (s.repeated) {
        if (f.elem >= f.r->FieldSize(m, s.field)) continue;
        f.index = f.elem++;
        return &f.r->GetRepeatedMessage(m, s.field, f.index);
      }
      if (f.elem++ > 0 || !f.r->HasField(m, s.field)) continue;
      return &f.r->GetMessage(m, s.field);
    }
    return nullptr;
  }

  static std::string ChildName(const Frame& f) {
    std::string name = internal::UpperCamelCase(f.field->name());
    if (f.entry != nullptr) return name + "[" + internal::MapKeyText(*f.entry) + "]";
    if (f.index >= 0) return name + "[" + std::to_string(f.index) + "]";
    return name;
  }

  bool all_;
  const MessageCheck& check_;
  std::vector<Frame> stack_;
  std::unordered_map<const pb::Descriptor*, Type> types_;
};

}  // namespace

tarnwick::Error Walk(const pb::Message* m, bool all, const MessageCheck& check) {
  // Only a check can fail: without one the walk would find nothing.
  if (m == nullptr || !check) return {};
  return Walker(all, check).Visit(*m);
}

tarnwick::Error Validate(const pb::Message* m) { return Walk(m, false, nullptr); }
tarnwick::Error ValidateAll(const pb::Message* m) { return Walk(m, true, nullptr); }

}  // namespace tarnwick::api::v1
