/*
 * Walks a protobuf message by reflection and runs the rules found in its field tags as
 * expressions. What the tags say is read into tables shared by the process; each engine adds its
 * own rules bound to one environment. Records inside a field are walked before the field's own
 * rule, which sees its value through slots in that environment and calls back into the engine with
 * its result. Errors passed up the walk are faults and stop it, while failures only gather in a
 * list that becomes one error at the end.
 */
#include "quilvane/quilvane.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "platform/errlist/errlist.h"
#include "platform/fmt/fmt.h"
#include "platform/structtag/structtag.h"
#include "quilvane/helper/helper.h"
#include "quilvane/internal.h"

namespace tarnwick::quilvane {

namespace pb = google::protobuf;
using expr::Kind;
using expr::Value;

const std::vector<std::string> defaultNameTags = {"yaml", "json"};

namespace internal {

constexpr const char* kAssertTag = "assert";
constexpr const char* kAssertErrorTag = "assertError";
constexpr const char* kAssertErrorfTag = "assertErrorf";
constexpr const char* kAssertNextTag = "assertNext";

// What the walk needs of one field, read from its descriptor once.
struct FieldInfo {
  const pb::FieldDescriptor* fd = nullptr;
  // What the walk asks of the descriptor, asked once: each question costs
  // the descriptor a check that its types are resolved.
  pb::FieldDescriptor::CppType cpp = pb::FieldDescriptor::CPPTYPE_INT32;
  bool map = false;
  bool repeated = false;
  bool oneof = false;
  const pb::FieldDescriptor* key = nullptr;    // of a map
  const pb::FieldDescriptor* value = nullptr;  // of a map
  pb::FieldDescriptor::CppType keyCpp = pb::FieldDescriptor::CPPTYPE_INT32;
  pb::FieldDescriptor::CppType valueCpp = pb::FieldDescriptor::CPPTYPE_INT32;
  // The type of the records the field holds (a map's values), if any.
  const pb::Descriptor* child = nullptr;
  std::string name;         // the record field name: task_array -> TaskArray
  std::string displayName;  // from the name tags, else name
  // The field adds no step to a path: failures below it, and its own, are named as if they stood
  // in the record that holds it.
  bool assertNext = false;
  std::string program;  // "assert(rule)" when the field has a rule
  std::optional<std::string> assertError;
  std::optional<std::string> assertErrorf;
};

// A path as a chain of the walk's stack frames, written out only when a
// failure needs it.
struct Path {
  // kTextKey: a map key that is text, held in name.
  enum Kind { kRoot, kName, kIndex, kKey, kTextKey };
  // Null at the top of a display path, which so begins with a field name; a field path begins at a
  // kRoot node holding the record name.
  const Path* parent = nullptr;
  Kind kind = kRoot;
  std::string_view name;
  size_t index = 0;
  const Value* key = nullptr;
};

// Recurses to the top and builds the text on the way back, so a chain of kName jobs, kIndex 0,
// kName id gives "jobs[0].id". An empty parent gets no dot, which keeps display paths from
// starting with one.
std::string Render(const Path* p) {
  if (p == nullptr) return "";
  switch (p->kind) {
    case Path::kRoot: return std::string(p->name);
    case Path::kName: {
      std::string parent = Render(p->parent);
      return parent.empty() ? std::string(p->name) : parent + "." + std::string(p->name);
    }
    case Path::kIndex: return Render(p->parent) + "[" + std::to_string(p->index) + "]";
    case Path::kKey: return Render(p->parent) + "['" + p->key->String() + "']";
    case Path::kTextKey: return Render(p->parent) + "['" + std::string(p->name) + "']";
  }
  return "";
}

namespace {
std::atomic<uint64_t> compiled{0};
}  // namespace

uint64_t CompiledPrograms() { return compiled.load(); }

}  // namespace internal

namespace {

using internal::FieldInfo;
using internal::Path;

// The generated Go-style field name: drop each "_" before a lower-case
// letter and capitalise the letter, and the first letter.
std::string RecordFieldName(const std::string& proto) {
  std::string out;
  for (size_t i = 0; i < proto.size(); ++i) {
    char c = proto[i];
    if (c == '_' && i + 1 < proto.size() && proto[i + 1] >= 'a' && proto[i + 1] <= 'z') {
      // The letter is taken here along with its underscore. An underscore before a digit or a
      // capital stays: step_2 becomes Step_2.
      out.push_back(static_cast<char>(proto[++i] - 'a' + 'A'));
    } else if (i == 0 && c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (i == 0 && c == '_') {
      out.push_back('X');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// WorkflowDefinition.Job -> WorkflowDefinition_Job, as the generated
// records are named.
std::string RecordName(const pb::Descriptor* d) {
  std::string full = d->full_name();
  const std::string& pkg = d->file()->package();
  if (!pkg.empty() && full.size() > pkg.size()) full = full.substr(pkg.size() + 1);
  std::replace(full.begin(), full.end(), '.', '_');
  return full;
}

}  // namespace

// Fixed once built: Type::IndexOf works from the addresses of the elements of fields, and each
// engine keeps its rules and children in vectors of the same order and size.
struct internal::MessageInfo {
  std::string recordName;
  std::vector<FieldInfo> fields;  // in declaration order
};

namespace {

using internal::MessageInfo;

MessageInfo BuildInfo(const pb::Descriptor* d) {
  MessageInfo info;
  info.recordName = RecordName(d);
  for (int i = 0; i < d->field_count(); ++i) {
    FieldInfo f;
    f.fd = d->field(i);
    f.cpp = f.fd->cpp_type();
    f.map = f.fd->is_map();
    f.repeated = f.fd->is_repeated();
    // The synthetic oneof behind a proto3 optional field does not count, so the rule of such a
    // field runs even when the field is unset.
    f.oneof = f.fd->real_containing_oneof() != nullptr;
    if (f.map) {
      f.key = f.fd->message_type()->map_key();
      f.value = f.fd->message_type()->map_value();
      f.keyCpp = f.key->cpp_type();
      f.valueCpp = f.value->cpp_type();
      if (f.valueCpp == pb::FieldDescriptor::CPPTYPE_MESSAGE) f.child = f.value->message_type();
    } else if (f.cpp == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      f.child = f.fd->message_type();
    }
    f.name = RecordFieldName(f.fd->name());
    std::string tag = structtag::FieldTags(f.fd);
    // The first key with a usable name wins: yaml "version,omitempty" gives version, while
    // ",inline" has no name and lets json decide. A "-" ends the search, and the record name is
    // used.
    for (const auto& key : defaultNameTags) {
      auto v = structtag::Lookup(tag, key);
      if (!v) continue;
      std::string n = v->substr(0, v->find(','));
      if (n == "-") break;
      if (!n.empty()) {
        f.displayName = std::move(n);
        break;
      }
    }
    if (f.displayName.empty()) f.displayName = f.name;
    f.assertNext = structtag::Lookup(tag, internal::kAssertNextTag).has_value();
    if (auto rule = structtag::Lookup(tag, internal::kAssertTag); rule && !rule->empty()) {
      // The rule's result becomes the argument of assert, which leads it into Quilvane::check. The
      // whole text is also the key of the program cache.
      f.program = "assert(" + *rule + ")";
    }
    f.assertError = structtag::Lookup(tag, internal::kAssertErrorTag);
    f.assertErrorf = structtag::Lookup(tag, internal::kAssertErrorfTag);
    info.fields.push_back(std::move(f));
  }
  return info;
}

// Descriptors never change, so what is read from them is kept for the
// life of the process.
const MessageInfo& InfoFor(const pb::Descriptor* d) {
  static std::shared_mutex mu;
  static std::unordered_map<const pb::Descriptor*, std::unique_ptr<const MessageInfo>> infos;
  {
    std::shared_lock lock(mu);
    auto it = infos.find(d);
    if (it != infos.end()) return *it->second;
  }
  // Built with no lock held, so two threads may both build for one descriptor; emplace keeps the
  // first and both return that one. The entry's address stays fixed as the map grows, which the
  // engines' stored pointers need.
  auto built = std::make_unique<const MessageInfo>(BuildInfo(d));
  std::unique_lock lock(mu);
  auto [it, inserted] = infos.emplace(d, std::move(built));
  return *it->second;
}

Value FieldValue(const pb::Message& m, const pb::Reflection* r, const FieldInfo& f);

// A message as an expression record: its fields by their record names.
class MessageRecord : public expr::Record {
 public:
  MessageRecord(const pb::Message* m, const MessageInfo* info, const pb::Reflection* r)
      : msg_(m), info_(info), r_(r) {}
  explicit MessageRecord(const pb::Message* m)
      : MessageRecord(m, &InfoFor(m->GetDescriptor()), m->GetReflection()) {}

  std::string TypeName() const override { return info_->recordName; }

  // Values are read on first use and kept for the life of the record, so a number changed in the
  // message later still reads as before. The memo is filled without a lock, so a record belongs to
  // one thread at a time.
  std::optional<Value> Member(std::string_view name) const override {
    for (size_t i = 0; i < info_->fields.size(); ++i) {
      if (info_->fields[i].name != name) continue;
      // Rules read a sibling once per list item (struct.Devices[#]).
      if (memo_ == nullptr) memo_ = std::make_unique<std::optional<Value>[]>(info_->fields.size());
      if (!memo_[i]) memo_[i] = FieldValue(*msg_, r_, info_->fields[i]);
      return *memo_[i];
    }
    return std::nullopt;
  }

  std::string String() const override {
    std::string out = "{";
    for (size_t i = 0; i < info_->fields.size(); ++i) {
      if (i > 0) out += " ";
      out += FieldValue(*msg_, r_, info_->fields[i]).String();
    }
    return out + "}";
  }

  const void* Identity() const override { return msg_; }
  const pb::Message* message() const { return msg_; }

 private:
  const pb::Message* msg_;
  const MessageInfo* info_;
  const pb::Reflection* r_;
  mutable std::unique_ptr<std::optional<Value>[]> memo_;
};

// One value of a field; index < 0 for a singular field.
Value ScalarValue(const pb::Message& m, const pb::Reflection* r, const pb::FieldDescriptor* fd,
                  pb::FieldDescriptor::CppType cpp, int index) {
  bool rep = index >= 0;
  switch (cpp) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      return Value::Int(rep ? r->GetRepeatedInt32(m, fd, index) : r->GetInt32(m, fd));
    case pb::FieldDescriptor::CPPTYPE_INT64:
      return Value::Int(rep ? r->GetRepeatedInt64(m, fd, index) : r->GetInt64(m, fd));
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      return Value::Uint(rep ? r->GetRepeatedUInt32(m, fd, index) : r->GetUInt32(m, fd));
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      return Value::Uint(rep ? r->GetRepeatedUInt64(m, fd, index) : r->GetUInt64(m, fd));
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      return Value::Float(rep ? r->GetRepeatedDouble(m, fd, index) : r->GetDouble(m, fd));
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      return Value::Float(rep ? r->GetRepeatedFloat(m, fd, index) : r->GetFloat(m, fd));
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return Value::Bool(rep ? r->GetRepeatedBool(m, fd, index) : r->GetBool(m, fd));
    case pb::FieldDescriptor::CPPTYPE_ENUM:
      return Value::Int(rep ? r->GetRepeatedEnumValue(m, fd, index) : r->GetEnumValue(m, fd));
    case pb::FieldDescriptor::CPPTYPE_STRING: {
      // The message outlives the walk and its values: they refer to its
      // characters. A field kept in another form comes back in scratch,
      // which is copied.
      std::string scratch;
      const std::string& s =
          rep ? r->GetRepeatedStringReference(m, fd, index, &scratch) : r->GetStringReference(m, fd, &scratch);
      return &s == &scratch ? Value::Text(s) : Value::TextView(s);
    }
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      if (rep) return MessageValue(&r->GetRepeatedMessage(m, fd, index));
      // GetMessage on an unset field returns the default instance, which a rule could not tell
      // from an empty record that was set; nil keeps them apart.
      if (!r->HasField(m, fd)) return Value();
      return MessageValue(&r->GetMessage(m, fd));
  }
  return Value();
}

Value FieldValue(const pb::Message& m, const pb::Reflection* r, const FieldInfo& f) {
  const pb::FieldDescriptor* fd = f.fd;
  // Maps come first because is_repeated holds for a map field too; the branch below would give a
  // list of entry records.
  if (f.map) {
    int n = r->FieldSize(m, fd);
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(static_cast<size_t>(n));
    const pb::Reflection* er = nullptr;  // entries are all of one type
    for (int i = 0; i < n; ++i) {
      const pb::Message& e = r->GetRepeatedMessage(m, fd, i);
      if (er == nullptr) er = e.GetReflection();
      entries.emplace_back(ScalarValue(e, er, f.key, f.keyCpp, -1), ScalarValue(e, er, f.value, f.valueCpp, -1));
    }
    return Value::MapOf(std::move(entries));
  }
  if (f.repeated) {
    int n = r->FieldSize(m, fd);
    std::vector<Value> items;
    items.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) items.push_back(ScalarValue(m, r, fd, f.cpp, i));
    return Value::List(std::move(items));
  }
  return ScalarValue(m, r, fd, f.cpp, -1);
}

// Whether a field's value is the one an absent field reads as: no record,
// no items, no text. It is then the same value every time.
bool IsZero(const FieldInfo& f, const Value& v) {
  // Numbers, bools and enums give false even at 0, so their rules run each time. Maps are again
  // tested before lists, since both flags are set for them.
  if (f.map) return v.kind() == Kind::kMap && v.AsMap().entries.empty();
  if (f.repeated) return v.kind() == Kind::kList && v.AsList().empty();
  if (f.cpp == pb::FieldDescriptor::CPPTYPE_MESSAGE) return v.IsNil();
  return f.cpp == pb::FieldDescriptor::CPPTYPE_STRING && v.kind() == Kind::kText && v.AsText().empty();
}

// The kind names of refused values, as callers of a reflective API know them.
std::string KindName(const Value& v) {
  switch (v.kind()) {
    case Kind::kNil: return "invalid";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int64";
    case Kind::kUint: return "uint64";
    case Kind::kFloat: return "float64";
    case Kind::kText: return "string";
    case Kind::kList: return "slice";
    case Kind::kMap: return "map";
    case Kind::kFunction: return "func";
    case Kind::kError: return "interface";
    case Kind::kRecord: return v.TypeName();
  }
  return "invalid";
}

// A Sprintf argument that prints as its default text form and is no text.
struct Shown {
  std::string text;
};
std::string V(const Shown& s) { return s.text; }

fmt::Arg ToArg(const Value& v) {
  switch (v.kind()) {
    case Kind::kText: return fmt::Arg(v.AsText());
    case Kind::kInt: return fmt::Arg(v.AsInt());
    case Kind::kUint: return fmt::Arg(v.AsUint());
    case Kind::kBool: return fmt::Arg(v.AsBool());
    case Kind::kFloat: return fmt::Arg(v.AsFloat());
    case Kind::kList: {
      std::vector<std::string> texts;
      for (const auto& item : v.AsList()) {
        if (item.kind() != Kind::kText) return fmt::Arg(Shown{v.String()});
        texts.emplace_back(item.AsText());
      }
      return fmt::Arg(texts);
    }
    default: return fmt::Arg(Shown{v.String()});
  }
}

// Compiled rules by program text, for every engine of the process.
std::unordered_map<std::string, expr::Program>& programCache() {
  // The key is the rule text alone; what differs between engines comes in when bindRule binds the
  // program to their envs_. Hold programMutex around each access, shared to look up and exclusive
  // to store.
  static std::unordered_map<std::string, expr::Program> cache;
  return cache;
}
std::shared_mutex& programMutex() {
  static std::shared_mutex mu;
  return mu;
}

}  // namespace

Value MessageValue(const pb::Message* message) {
  if (message == nullptr) return Value();
  return Value::RecordOf(std::make_shared<MessageRecord>(message));
}

// Writes to funcs_ only. New copies funcs_ into envs_ after the options ran, which lets an option
// replace a built-in but not a reserved name.
Option WithFuncOrVar(std::string name, expr::Value fn_or_var) {
  return [name = std::move(name), v = std::move(fn_or_var)](Quilvane& q) { q.funcs_[name] = v; };
}

Result<std::unique_ptr<Quilvane>> New(const pb::Message* value, std::vector<Option> options) {
  if (value == nullptr) return Error("got invalid instead of a struct");
  return New(MessageValue(value), std::move(options));
}

Result<std::unique_ptr<Quilvane>> New(const expr::Value& value, std::vector<Option> options) {
  const MessageRecord* rec = nullptr;
  // A record of another class is refused as well, under its own type name: only a MessageRecord
  // leads back to a message that can be walked.
  if (value.kind() == Kind::kRecord) rec = dynamic_cast<const MessageRecord*>(&value.AsRecord());
  if (rec == nullptr) return Error("got " + KindName(value) + " instead of a struct");

  std::unique_ptr<Quilvane> q(new Quilvane());
  q->globalStruct_ = rec->message();
  q->globalStructName_ = rec->TypeName();
  q->funcs_ = {
      {"ip", expr::TypedFunc("ip", [](std::string_view s) { return helper::IsIP(s); })},
      {"file", expr::TypedFunc("file", [](std::string_view s) { return helper::IsFile(s); })},
      {"abspath", expr::TypedFunc("abspath", [](std::string_view s) { return helper::IsAbsPath(s); })},
      {"deref", expr::Func("deref", 1, 1, [](std::span<const Value> a) { return helper::Deref(a[0]); })},
      {"mapkey", expr::Func("mapkey", 1, 1, [](std::span<const Value> a) -> Result<Value> {
         return helper::MapKey(a[0]);
       })},
      {"strjoin", expr::TypedFunc("strjoin", [](std::vector<std::string> l, std::string sep) {
         std::string out;
         for (size_t i = 0; i < l.size(); ++i) {
           if (i > 0) out += sep;
           out += l[i];
         }
         return out;
       })},
  };
  // The reserved names go in before funcs_, so that the emplace below fails for an option that
  // registers one of them. The walk fills the three nil ones through stored slots, so these
  // entries must never be erased.
  q->envs_ = {{"assert", Value()}, {"value", Value()}, {"struct", Value()}, {"global", value}};
  q->nameTags_ = defaultNameTags;
  q->cache_ = true;
  for (const auto& opt : options) {
    if (opt) opt(*q);
  }
  for (const auto& [name, v] : q->funcs_) {
    if (!q->envs_.emplace(name, v).second) return Error("expr func/var " + name + " is already registered");
  }
  // Slots of an unordered map stay put when other names are added later.
  q->valueSlot_ = &q->envs_["value"];
  q->structSlot_ = &q->envs_["struct"];
  q->assertSlot_ = &q->envs_["assert"];
  // The function keeps a bare pointer to the engine. That holds because the engine sits behind a
  // unique_ptr, cannot be copied, and itself owns the function.
  Quilvane* self = q.get();
  q->assertFunc_ = expr::Func("assert", 1, 1, [self](std::span<const Value> a) { return self->check(a[0]); });
  return q;
}

// Two paths start here: faults in the tags are named by record names from the root, as in
// "WorkflowDefinition.Version", while failures use display names with no root, as in "version".
Error Quilvane::Assert() {
  Path root{nullptr, Path::kRoot, globalStructName_};
  Value holder;
  Error err = checkStruct(*globalStruct_, typeOf(globalStruct_->GetDescriptor(), *globalStruct_), &root, nullptr, holder);
  // Values of the walk refer to the message's characters: none stays.
  *valueSlot_ = Value();
  *structSlot_ = Value();
  if (err) return err;
  if (assertErrors_.empty()) return Error();
  return Error(errlist::Format(assertErrors_));
}

// The message only supplies the reflection, which then serves every message of that type.
// References stay good as types_ grows, since an unordered map does not move its elements;
// children relies on that.
Quilvane::Type& Quilvane::typeOf(const pb::Descriptor* d, const pb::Message& m) {
  auto [it, added] = types_.try_emplace(d);
  if (added) {
    it->second.info = &InfoFor(d);
    it->second.reflection = m.GetReflection();
    it->second.rules.resize(it->second.info->fields.size());
    it->second.children.resize(it->second.info->fields.size());
  }
  return it->second;
}

// The field must be the element inside info->fields, not a copy: the index is the distance between
// the two addresses.
size_t Quilvane::Type::IndexOf(const FieldInfo& field) const {
  return static_cast<size_t>(&field - info->fields.data());
}

// Looked up for the first record met and then taken from children. A type that holds itself gets a
// pointer to its own entry.
Quilvane::Type& Quilvane::childType(Type& type, const FieldInfo& f, const pb::Message& child) {
  Type*& known = type.children[type.IndexOf(f)];
  if (known == nullptr) known = &typeOf(f.child, child);
  return *known;
}

// A failure does not stop the loop, as it comes back as no error; only a fault does. holder stays
// nil when no rule of this record had to run.
Error Quilvane::checkStruct(const pb::Message& msg, Type& type, const Path* fieldPath, const Path* displayPath,
                            Value& holder) {
  for (const auto& f : type.info->fields) {
    if (auto err = checkField(msg, type, holder, f, fieldPath, displayPath); err) return err;
  }
  return Error();
}

// First walks the entries in the order reflection gives them and sorts only the failures. A fault
// makes it start over with sorted set, collecting the entries and walking them by key, so that the
// same fault is returned each time.
Error Quilvane::checkMap(const pb::Message& msg, Type& type, const FieldInfo& f, const Path* fp,
                         const Path* dp, bool sorted) {
  const pb::Reflection* r = type.reflection;
  const pb::FieldDescriptor* fd = f.fd;
  const pb::FieldDescriptor* kfd = f.key;
  const pb::FieldDescriptor* vfd = f.value;
  const bool textKey = f.keyCpp == pb::FieldDescriptor::CPPTYPE_STRING;
  struct Entry {
    Value key;
    const pb::Message* value;
    size_t failures;  // where its failures begin in the list
  };
  std::vector<Entry> failed;
  std::vector<std::pair<Value, const pb::Message*>> entries;
  const size_t before = assertErrors_.size();
  const int n = r->FieldSize(msg, fd);
  const pb::Reflection* er = nullptr;  // entries are all of one type
  std::string scratch;
  for (int i = 0; i < n; ++i) {
    const pb::Message& e = r->GetRepeatedMessage(msg, fd, i);
    if (er == nullptr) er = e.GetReflection();
    if (!er->HasField(e, vfd)) continue;
    const pb::Message* value = &er->GetMessage(e, vfd);
    if (sorted) {
      entries.emplace_back(ScalarValue(e, er, kfd, f.keyCpp, -1), value);
      continue;
    }
    const size_t start = assertErrors_.size();
    Value holder;
    Error err;
    if (textKey) {
      // The path node views the key's text, in the message or in scratch, so scratch must not be
      // touched until checkStruct returns.
      Path entry{dp, Path::kTextKey, er->GetStringReference(e, kfd, &scratch)};
      err = checkStruct(*value, childType(type, f, *value), fp, &entry, holder);
    } else {
      Value key = ScalarValue(e, er, kfd, f.keyCpp, -1);
      Path entry{dp, Path::kKey, {}, 0, &key};
      err = checkStruct(*value, childType(type, f, *value), fp, &entry, holder);
    }
    if (err) {
      // Which fault comes first depends on the order: walk again in it.
      assertErrors_.resize(before);
      // The failures of this pass are dropped above, or the second pass would list them twice.
      // With sorted true a fault returns at once, so there is no third pass.
      return checkMap(msg, type, f, fp, dp, true);
    }
    if (assertErrors_.size() > start) failed.push_back({ScalarValue(e, er, kfd, f.keyCpp, -1), value, start});
  }
  if (!sorted) {
    // Failures are listed in key order: each entry's own run of them
    // moves to its key's place.
    if (failed.size() > 1) {
      std::vector<size_t> ends(failed.size());
      for (size_t i = 0; i < failed.size(); ++i) {
        // A run ends where the next failed entry's begins, since entries without failures add
        // nothing between. With starts 4 and 6 and a list of 9, the runs are 4-5 and 6-8; if the
        // second key sorts first, the order becomes 6, 7, 8, 4, 5.
        ends[i] = i + 1 < failed.size() ? failed[i + 1].failures : assertErrors_.size();
      }
      std::vector<size_t> order(failed.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](size_t a, size_t b) { return expr::KeyLess(failed[a].key, failed[b].key); });
      std::vector<std::string> reordered;
      reordered.reserve(assertErrors_.size() - before);
      for (size_t i : order) {
        for (size_t k = failed[i].failures; k < ends[i]; ++k) reordered.push_back(std::move(assertErrors_[k]));
      }
      assertErrors_.resize(before);
      for (auto& t : reordered) assertErrors_.push_back(std::move(t));
    }
    return Error();
  }
  // Key order, so that a document always reports alike.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return expr::KeyLess(a.first, b.first); });
  for (const auto& [key, value] : entries) {
    Path entry{dp, Path::kKey, {}, 0, &key};
    Value holder;
    if (auto err = checkStruct(*value, childType(type, f, *value), fp, &entry, holder); err) return err;
  }
  return Error();
}

// Walks the records inside the field first and then runs the field's own rule, so nested failures
// are listed before the field's. The bindings need this order too: nested rules use the same value
// and struct slots, which are set for this rule only afterwards.
Error Quilvane::checkField(const pb::Message& msg, Type& type, Value& holder, const FieldInfo& f,
                           const Path* fieldPath, const Path* displayPath) {
  const pb::Reflection* r = type.reflection;
  const pb::FieldDescriptor* fd = f.fd;
  // Of a oneof only the member that is set holds a value.
  if (f.oneof && !r->HasField(msg, fd)) return Error();

  Path fieldNode{fieldPath, Path::kName, f.name};
  Path displayNode{displayPath, Path::kName, f.displayName};
  const Path* fp = fieldPath;
  const Path* dp = displayPath;
  if (!f.assertNext) {
    fp = &fieldNode;
    dp = &displayNode;
  }

  // The record form of a singular record the field holds, for its rule.
  Value child;
  bool absent = false;  // a singular record not set: nil
  if (f.cpp == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
    if (f.map) {
      if (f.child != nullptr) {
        if (auto err = checkMap(msg, type, f, fp, dp, false); err) return err;
      }
    } else if (f.repeated) {
      int n = r->FieldSize(msg, fd);
      for (int i = 0; i < n; ++i) {
        Path item{dp, Path::kIndex, {}, static_cast<size_t>(i)};
        Value itemHolder;
        const pb::Message& m = r->GetRepeatedMessage(msg, fd, i);
        if (auto err = checkStruct(m, childType(type, f, m), fp, &item, itemHolder); err) return err;
      }
    } else if (r->HasField(msg, fd)) {
      const pb::Message& m = r->GetMessage(msg, fd);
      // If a rule inside needed the record form, child comes back holding it and becomes value for
      // this field's rule, along with the members already read.
      if (auto err = checkStruct(m, childType(type, f, m), fp, dp, child); err) return err;
    } else {
      absent = true;
    }
  }

  // Comes after the walk, as a field with no rule may still hold records with rules.
  if (f.program.empty()) return Error();
  if (f.assertError && f.assertErrorf) {
    return Error("tags " + assertErrorTag_ + " and " + assertErrorfTag_ + " are mutually exclusive (" + Render(fp) +
                 ")");
  }
  if (!f.assertError && !f.assertErrorf) {
    return Error("no " + assertErrorTag_ + " or " + assertErrorfTag_ + " tag field found (" + Render(fp) + ")");
  }

  Rule& rule = type.rules[type.IndexOf(f)];
  bool zero = false;
  if (!child.IsNil()) {
    *valueSlot_ = std::move(child);
  } else if (absent) {
    zero = true;
    if (rule.holdsOnZero) return Error();
    *valueSlot_ = Value();
  } else {
    // Also reached by a record that is set but left child nil because no rule inside it ran;
    // FieldValue then makes the record form.
    Value value = FieldValue(msg, r, f);
    zero = IsZero(f, value);
    if (zero && rule.holdsOnZero) return Error();
    *valueSlot_ = std::move(value);
  }
  // Made once per message: checkStruct passes the same holder for each field, so later rules share
  // the record and its memo.
  if (holder.IsNil()) holder = Value::RecordOf(std::make_shared<MessageRecord>(&msg, type.info, r));
  // Rules of one record run one after another: bind it once.
  if (structSlot_->kind() != expr::Kind::kRecord || &structSlot_->AsRecord() != &holder.AsRecord()) {
    *structSlot_ = holder;
  }
  // Only a formatted message takes the check function away.
  if (assertSlot_->IsNil()) *assertSlot_ = assertFunc_;
  // The expression hands check and errorf only their arguments, so the field and path reach them
  // through current_. It is cleared after the run, since dp may point into this stack frame.
  current_ = {&f, dp, valueSlot_};
  Error err = runRule(f, rule, zero);
  current_ = {};
  return err;
}

void Quilvane::bindRule(Rule& rule, const expr::Program& program) {
  rule.bound = expr::Bind(program, envs_);
  // Every program calls assert and may read value; masking these two bits leaves the names that
  // could change between runs on a zero value.
  rule.own = expr::NameBit(*rule.bound, "value") | expr::NameBit(*rule.bound, "assert");
}

Error Quilvane::runRule(const FieldInfo& field, Rule& rule, bool zero) {
  const std::string& text = field.program;
  if (cache_) {
    if (!rule.bound) {
      std::optional<expr::Program> found;
      {
        std::shared_lock lock(programMutex());
        auto cached = programCache().find(text);
        if (cached != programCache().end()) found = cached->second;
      }
      if (found) bindRule(rule, *found);
    }
    if (rule.bound) {
      if (!zero) {
        // The result itself is not used: a rule that does not hold has already added its failure
        // in check, and only a fault comes back as an error.
        auto r = expr::Run(*rule.bound);
        return r.ok() ? Error() : r.error();
      }
      // What the rule makes of the zero value alone it makes every time.
      uint64_t read = 0;
      const size_t failures = assertErrors_.size();
      auto r = expr::Run(*rule.bound, &read);
      if (!r.ok()) return r.error();
      // Bits outside own mean another name, such as struct, was read, whose value can differ next
      // time: with own 3, a read of 7 leaves 4 and the rule runs again. A rule that failed must
      // also run again, to report each failure.
      if ((read & ~rule.own) == 0 && assertErrors_.size() == failures) rule.holdsOnZero = true;
      return Error();
    }
  }
  ++internal::compiled;
  auto compiled = expr::Compile(text, envs_);
  if (!compiled.ok()) return compiled.error();
  // A fault in this run returns before the program is stored, so the text is compiled again next
  // time. holdsOnZero is not learned here but in a later bound run.
  auto r = expr::Run(*compiled, envs_);
  if (!r.ok()) return r.error();
  if (cache_) {
    std::unique_lock lock(programMutex());
    programCache().insert_or_assign(text, *compiled);
    bindRule(rule, *compiled);
  }
  return Error();
}

// Called from inside a running rule through the name assert. True or nil adds nothing; false or an
// error value adds a failure and lets the walk go on; any other kind, such as a number, is a
// fault.
Result<Value> Quilvane::check(const Value& result) {
  if (current_.field == nullptr) return Error("assert called outside of a rule");
  Error ruleErr;
  switch (result.kind()) {
    case Kind::kNil: return Value::Bool(true);
    case Kind::kBool:
      if (result.AsBool()) return Value::Bool(true);
      break;
    case Kind::kError: ruleErr = result.AsError(); break;
    default:
      return Error("expression didn't returned a boolean/error or nil type for " +
                   internal::Render(current_.displayPath));
  }

  const std::string dp = internal::Render(current_.displayPath);
  const FieldInfo& f = *current_.field;
  std::string text;
  if (const auto& fixed = f.assertError) {
    text = dp + ": " + *fixed;
    text += ruleErr ? " (error: " + ruleErr.Text() + ")" : " (current '" + current_.value->String() + "')";
  } else {
    *assertSlot_ = Value();
    // checkField puts assert back before the next rule. err holds ruleErr, which is empty when the
    // rule gave plain false.
    envs_["err"] = Value::Err(ruleErr);
    if (errorfFunc_.IsNil()) {
      errorfFunc_ = expr::Func("errorf", 1, -1, [this](std::span<const Value> a) { return errorf(a); });
    }
    envs_["errorf"] = errorfFunc_;
    // The tag text is the argument list: "'need %s', 'x'" runs as errorf('need %s', 'x'). It does
    // not pass through runRule, so programCache does not hold it.
    auto r = expr::Eval("errorf(" + f.assertErrorf.value_or("") + ")", envs_);
    if (!r.ok()) return r.error();
    if (r->kind() != Kind::kText) return Error("failure text of " + dp + " is " + r->TypeName() + ", not text");
    text = r->AsText();
  }
  // The result below is false and not an error, because an error would stop the walk.
  assertErrors_.push_back(std::move(text));
  return Value::Bool(false);
}

// Puts the display path in front, so at jobs[0].id the arguments 'bad %s' and 'x' give
// "jobs[0].id: bad x". Reading args[0] relies on the least count of 1 given to expr::Func in
// check.
Result<Value> Quilvane::errorf(std::span<const Value> args) {
  if (current_.field == nullptr) return Error("errorf called outside of a rule");
  if (args[0].kind() != Kind::kText) return Error("errorf needs a format text, not " + args[0].TypeName());
  std::vector<fmt::Arg> rest;
  for (size_t i = 1; i < args.size(); ++i) rest.push_back(ToArg(args[i]));
  return Value::Text(internal::Render(current_.displayPath) + ": " + fmt::SprintfArgs(args[0].AsText(), rest));
}

}  // namespace tarnwick::quilvane
