#include "quilvane/quilvane.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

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
  std::string name;         // the record field name: task_array -> TaskArray
  std::string displayName;  // from the name tags, else name
  bool assertNext = false;
  std::string program;  // "assert(rule)" when the field has a rule
  std::optional<std::string> assertError;
  std::optional<std::string> assertErrorf;
};

// A path as a chain of the walk's stack frames, written out only when a
// failure needs it.
struct Path {
  enum Kind { kRoot, kName, kIndex, kKey };
  const Path* parent = nullptr;
  Kind kind = kRoot;
  std::string_view name;
  size_t index = 0;
  const Value* key = nullptr;
};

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

struct MessageInfo {
  std::string recordName;
  std::vector<FieldInfo> fields;  // in declaration order
};

MessageInfo BuildInfo(const pb::Descriptor* d) {
  MessageInfo info;
  info.recordName = RecordName(d);
  for (int i = 0; i < d->field_count(); ++i) {
    FieldInfo f;
    f.fd = d->field(i);
    f.name = RecordFieldName(f.fd->name());
    std::string tag = structtag::FieldTags(f.fd);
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
  auto built = std::make_unique<const MessageInfo>(BuildInfo(d));
  std::unique_lock lock(mu);
  auto [it, inserted] = infos.emplace(d, std::move(built));
  return *it->second;
}

Value FieldValue(const pb::Message& m, const pb::FieldDescriptor* fd);

// A message as an expression record: its fields by their record names.
class MessageRecord : public expr::Record {
 public:
  explicit MessageRecord(const pb::Message* m)
      : msg_(m), info_(&InfoFor(m->GetDescriptor())), memo_(info_->fields.size()) {}

  std::string TypeName() const override { return info_->recordName; }

  std::optional<Value> Member(std::string_view name) const override {
    for (size_t i = 0; i < info_->fields.size(); ++i) {
      if (info_->fields[i].name != name) continue;
      // Rules read a sibling once per list item (struct.Devices[#]).
      if (!memo_[i]) memo_[i] = FieldValue(*msg_, info_->fields[i].fd);
      return *memo_[i];
    }
    return std::nullopt;
  }

  std::string String() const override {
    std::string out = "{";
    for (size_t i = 0; i < info_->fields.size(); ++i) {
      if (i > 0) out += " ";
      out += FieldValue(*msg_, info_->fields[i].fd).String();
    }
    return out + "}";
  }

  const void* Identity() const override { return msg_; }
  const pb::Message* message() const { return msg_; }

 private:
  const pb::Message* msg_;
  const MessageInfo* info_;
  mutable std::vector<std::optional<Value>> memo_;
};

// One value of a field; index < 0 for a singular field.
Value ScalarValue(const pb::Message& m, const pb::FieldDescriptor* fd, int index) {
  const pb::Reflection* r = m.GetReflection();
  bool rep = index >= 0;
  switch (fd->cpp_type()) {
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
    case pb::FieldDescriptor::CPPTYPE_STRING:
      return Value::Text(rep ? r->GetRepeatedString(m, fd, index) : r->GetString(m, fd));
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      if (rep) return MessageValue(&r->GetRepeatedMessage(m, fd, index));
      if (!r->HasField(m, fd)) return Value();
      return MessageValue(&r->GetMessage(m, fd));
  }
  return Value();
}

Value FieldValue(const pb::Message& m, const pb::FieldDescriptor* fd) {
  const pb::Reflection* r = m.GetReflection();
  if (fd->is_map()) {
    const pb::FieldDescriptor* kfd = fd->message_type()->map_key();
    const pb::FieldDescriptor* vfd = fd->message_type()->map_value();
    int n = r->FieldSize(m, fd);
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const pb::Message& e = r->GetRepeatedMessage(m, fd, i);
      entries.emplace_back(ScalarValue(e, kfd, -1), ScalarValue(e, vfd, -1));
    }
    return Value::MapOf(std::move(entries));
  }
  if (fd->is_repeated()) {
    int n = r->FieldSize(m, fd);
    std::vector<Value> items;
    items.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) items.push_back(ScalarValue(m, fd, i));
    return Value::List(std::move(items));
  }
  return ScalarValue(m, fd, -1);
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
        texts.push_back(item.AsText());
      }
      return fmt::Arg(texts);
    }
    default: return fmt::Arg(Shown{v.String()});
  }
}

// Compiled rules by program text, for every engine of the process.
std::unordered_map<std::string, expr::Program>& programCache() {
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

Option WithFuncOrVar(std::string name, expr::Value fn_or_var) {
  return [name = std::move(name), v = std::move(fn_or_var)](Quilvane& q) { q.funcs_[name] = v; };
}

Result<std::unique_ptr<Quilvane>> New(const pb::Message* value, std::vector<Option> options) {
  if (value == nullptr) return Error("got invalid instead of a struct");
  return New(MessageValue(value), std::move(options));
}

Result<std::unique_ptr<Quilvane>> New(const expr::Value& value, std::vector<Option> options) {
  const MessageRecord* rec = nullptr;
  if (value.kind() == Kind::kRecord) rec = dynamic_cast<const MessageRecord*>(&value.AsRecord());
  if (rec == nullptr) return Error("got " + KindName(value) + " instead of a struct");

  std::unique_ptr<Quilvane> q(new Quilvane());
  q->globalStruct_ = rec->message();
  q->globalStructName_ = rec->TypeName();
  q->funcs_ = {
      {"ip", expr::TypedFunc("ip", [](std::string s) { return helper::IsIP(s); })},
      {"file", expr::TypedFunc("file", [](std::string s) { return helper::IsFile(s); })},
      {"abspath", expr::TypedFunc("abspath", [](std::string s) { return helper::IsAbsPath(s); })},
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
  Quilvane* self = q.get();
  q->assertFunc_ = expr::Func("assert", 1, 1, [self](std::span<const Value> a) { return self->check(a[0]); });
  return q;
}

Error Quilvane::Assert() {
  Path root{nullptr, Path::kRoot, globalStructName_};
  if (auto err = checkStruct(globalStruct_, &root, nullptr); err) return err;
  return assertErrors_.ToError();
}

Error Quilvane::checkStruct(const pb::Message* msg, const Path* fieldPath, const Path* displayPath) {
  if (msg == nullptr) return Error();
  const MessageInfo& info = InfoFor(msg->GetDescriptor());
  Value holder;  // made when the first rule of the record runs
  for (const auto& f : info.fields) {
    if (auto err = checkField(*msg, holder, f, fieldPath, displayPath); err) return err;
  }
  return Error();
}

Error Quilvane::checkField(const pb::Message& msg, Value& holder, const FieldInfo& f, const Path* fieldPath,
                           const Path* displayPath) {
  const pb::Reflection* r = msg.GetReflection();
  const pb::FieldDescriptor* fd = f.fd;
  // Of a oneof only the member that is set holds a value.
  if (fd->real_containing_oneof() != nullptr && !r->HasField(msg, fd)) return Error();

  Path fieldNode{fieldPath, Path::kName, f.name};
  Path displayNode{displayPath, Path::kName, f.displayName};
  const Path* fp = fieldPath;
  const Path* dp = displayPath;
  if (!f.assertNext) {
    fp = &fieldNode;
    dp = &displayNode;
  }

  if (fd->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
    if (fd->is_map()) {
      const pb::FieldDescriptor* kfd = fd->message_type()->map_key();
      const pb::FieldDescriptor* vfd = fd->message_type()->map_value();
      if (vfd->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        std::vector<std::pair<Value, const pb::Message*>> entries;
        int n = r->FieldSize(msg, fd);
        entries.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
          const pb::Message& e = r->GetRepeatedMessage(msg, fd, i);
          const pb::Reflection* er = e.GetReflection();
          if (!er->HasField(e, vfd)) continue;
          entries.emplace_back(ScalarValue(e, kfd, -1), &er->GetMessage(e, vfd));
        }
        // Key order, so that a document always reports alike.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return expr::KeyLess(a.first, b.first); });
        for (const auto& [key, value] : entries) {
          Path entry{dp, Path::kKey, {}, 0, &key};
          if (auto err = checkStruct(value, fp, &entry); err) return err;
        }
      }
    } else if (fd->is_repeated()) {
      int n = r->FieldSize(msg, fd);
      for (int i = 0; i < n; ++i) {
        Path item{dp, Path::kIndex, {}, static_cast<size_t>(i)};
        if (auto err = checkStruct(&r->GetRepeatedMessage(msg, fd, i), fp, &item); err) return err;
      }
    } else if (r->HasField(msg, fd)) {
      if (auto err = checkStruct(&r->GetMessage(msg, fd), fp, dp); err) return err;
    }
  }

  if (f.program.empty()) return Error();
  if (f.assertError && f.assertErrorf) {
    return Error("tags " + assertErrorTag_ + " and " + assertErrorfTag_ + " are mutually exclusive (" + Render(fp) +
                 ")");
  }
  if (!f.assertError && !f.assertErrorf) {
    return Error("no " + assertErrorTag_ + " or " + assertErrorfTag_ + " tag field found (" + Render(fp) + ")");
  }

  if (holder.IsNil()) holder = MessageValue(&msg);
  *valueSlot_ = FieldValue(msg, fd);
  *structSlot_ = holder;
  *assertSlot_ = assertFunc_;
  current_ = {&f, dp, valueSlot_};
  Error err = runRule(f.program);
  current_ = {};
  return err;
}

Error Quilvane::runRule(const std::string& text) {
  std::optional<expr::Program> program;
  if (cache_) {
    std::shared_lock lock(programMutex());
    auto it = programCache().find(text);
    if (it != programCache().end()) program = it->second;
  }
  if (program) {
    auto r = expr::Run(*program, envs_);
    return r.ok() ? Error() : r.error();
  }
  ++internal::compiled;
  auto compiled = expr::Compile(text, envs_);
  if (!compiled.ok()) return compiled.error();
  auto r = expr::Run(*compiled, envs_);
  if (!r.ok()) return r.error();
  if (cache_) {
    std::unique_lock lock(programMutex());
    programCache().insert_or_assign(text, *compiled);
  }
  return Error();
}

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
    envs_["err"] = Value::Err(ruleErr);
    if (errorfFunc_.IsNil()) {
      errorfFunc_ = expr::Func("errorf", 1, -1, [this](std::span<const Value> a) { return errorf(a); });
    }
    envs_["errorf"] = errorfFunc_;
    auto r = expr::Eval("errorf(" + f.assertErrorf.value_or("") + ")", envs_);
    if (!r.ok()) return r.error();
    if (r->kind() != Kind::kText) return Error("failure text of " + dp + " is " + r->TypeName() + ", not text");
    text = r->AsText();
  }
  assertErrors_.Append(std::move(text));
  return Value::Bool(false);
}

Result<Value> Quilvane::errorf(std::span<const Value> args) {
  if (current_.field == nullptr) return Error("errorf called outside of a rule");
  if (args[0].kind() != Kind::kText) return Error("errorf needs a format text, not " + args[0].TypeName());
  std::vector<fmt::Arg> rest;
  for (size_t i = 1; i < args.size(); ++i) rest.push_back(ToArg(args[i]));
  return Value::Text(internal::Render(current_.displayPath) + ": " + fmt::SprintfArgs(args[0].AsText(), rest));
}

}  // namespace tarnwick::quilvane
