#pragma once

// An assertion engine over protobuf messages. It walks a message and every
// message nested in it, reads the rules from the `tags` option of each field
// and runs them as expressions (platform/expr):
//
//   string version = 1 [(tagger.tags) =
//     "yaml:\"version,omitempty\" assert:\"value == 'v1'\" assertError:\"must be equal to v1\""];
//
// A rule that does not hold adds a failure, named by the path of YAML keys:
//   "version: must be equal to v1 (current 'v2')"
// A fault of the rules themselves (a rule that does not compile, a rule
// that yields no boolean, bad message tags) stops the walk.
//
// Names a rule sees: value (the field's value; an absent message is nil),
// struct (the message holding the field; its fields by their UpperCamelCase
// names, struct.TaskArray), global (the message given to New), the built-ins
// ip, file, abspath, deref, mapkey, strjoin, and whatever the options
// register. A message text of assertErrorf is an expression too:
//   assertErrorf:"'must be either: %s', strjoin(affinities, ', ')"
// and sees err, the error the rule returned, if any.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error/error.h"
#include "platform/expr/expr.h"

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
class Message;
class Reflection;
}  // namespace google::protobuf

namespace tarnwick::quilvane {

class Quilvane;
namespace internal {
struct FieldInfo;
struct MessageInfo;
struct Path;
}  // namespace internal

// One setting applied to a new engine.
using Option = std::function<void(Quilvane&)>;

// Registers a name for the rules: a function (expr::TypedFunc, expr::Func)
// or a value (expr::Value::TextList ...). Registering a name again replaces
// what was there, the built-ins included.
Option WithFuncOrVar(std::string name, expr::Value fn_or_var);

// The tag keys that give a field its display name, in order of preference.
extern const std::vector<std::string> defaultNameTags;

// An engine over the message. A null message fails with "got invalid
// instead of a struct"; an option registering one of the reserved names
// value, struct, global or assert fails with "expr func/var %s is already
// registered".
Result<std::unique_ptr<Quilvane>> New(const google::protobuf::Message* value, std::vector<Option> options = {});

// The same for a value of any kind: only a message (as `global` holds it)
// can be walked; anything else fails with "got %s instead of a struct"
// ("map", "string", "slice" ...).
Result<std::unique_ptr<Quilvane>> New(const expr::Value& value, std::vector<Option> options = {});

// The record form of a message for expressions (members by their
// UpperCamelCase field names), as the engine binds struct and global. Like
// the record, the texts read from it refer to the message, which must
// outlive them.
expr::Value MessageValue(const google::protobuf::Message* message);

class Quilvane {
 public:
  Quilvane(const Quilvane&) = delete;
  Quilvane& operator=(const Quilvane&) = delete;

  // Walks the message: no error, the first fault, or the failures as one
  // list ("1 error occurred:\n\t* ...\n\n"). The list keeps growing when
  // Assert runs again.
  Error Assert();

 private:
  Quilvane() = default;

  friend Option WithFuncOrVar(std::string name, expr::Value fn_or_var);
  friend Result<std::unique_ptr<Quilvane>> New(const expr::Value& value, std::vector<Option> options);

  // The program of one field's rule, as the process-wide cache holds it,
  // bound to envs_ once it ran.
  struct Rule {
    std::optional<expr::Bound> bound;
    // The rule held for the field's zero value reading no other name:
    // it holds for it every time.
    bool holdsOnZero = false;
    // The bits of the names value and assert in what a run reads.
    uint64_t own = 0;
  };
  // What the walk knows of one message type; types are looked up once
  // per engine rather than once per message.
  struct Type {
    const internal::MessageInfo* info = nullptr;
    const google::protobuf::Reflection* reflection = nullptr;
    std::vector<Rule> rules;  // by field
    std::vector<Type*> children;  // by field: the type of its records, once met
    size_t IndexOf(const internal::FieldInfo& field) const;
  };
  Type& typeOf(const google::protobuf::Descriptor* d, const google::protobuf::Message& m);
  Type& childType(Type& type, const internal::FieldInfo& field, const google::protobuf::Message& child);

  // holder is the record form of msg, made by the first rule that needs
  // it and left for the caller.
  Error checkStruct(const google::protobuf::Message& msg, Type& type, const internal::Path* fieldPath,
                    const internal::Path* displayPath, expr::Value& holder);
  Error checkField(const google::protobuf::Message& msg, Type& type, expr::Value& holder,
                   const internal::FieldInfo& field, const internal::Path* fieldPath,
                   const internal::Path* displayPath);
  Error checkMap(const google::protobuf::Message& msg, Type& type, const internal::FieldInfo& field,
                 const internal::Path* fieldPath, const internal::Path* displayPath, bool sorted);
  Error runRule(const internal::FieldInfo& field, Rule& rule, bool zero);
  void bindRule(Rule& rule, const expr::Program& program);
  Result<expr::Value> check(const expr::Value& result);
  Result<expr::Value> errorf(std::span<const expr::Value> args);

  const google::protobuf::Message* globalStruct_ = nullptr;
  std::string globalStructName_;
  std::map<std::string, expr::Value> funcs_;
  expr::Env envs_;
  // The failures, in the order of the walk.
  std::vector<std::string> assertErrors_;
  std::unordered_map<const google::protobuf::Descriptor*, Type> types_;
  // The tag keys. Fields are read once per message type with these same
  // keys, so they are fixed.
  std::vector<std::string> nameTags_;
  std::string assertTag_ = "assert";
  std::string assertErrorTag_ = "assertError";
  std::string assertErrorfTag_ = "assertErrorf";
  bool cache_ = true;

  // The field whose rule runs now, for the check function.
  struct Current {
    const internal::FieldInfo* field = nullptr;
    const internal::Path* displayPath = nullptr;
    const expr::Value* value = nullptr;
  } current_;
  expr::Value* valueSlot_ = nullptr;
  expr::Value* structSlot_ = nullptr;
  expr::Value* assertSlot_ = nullptr;
  expr::Value assertFunc_;
  expr::Value errorfFunc_;
};

}  // namespace tarnwick::quilvane
