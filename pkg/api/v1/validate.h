#pragma once

// Structural validation of API messages. The schema attaches no rule to any
// field, so both walks succeed for every message; they exist so callers can
// validate before sending and the walk order stays fixed should rules come.
// As nothing can fail, they return at once; the order below is that of
// Walk with a check.
//
// The walk enters, in order: the fields outside oneofs in declaration order,
// then each oneof's set member; only fields whose type is a message of the
// schema (well-known types take no part): a singular child, each element of
// a list, the values of a map in ascending key order (as they are held when
// no check runs: nothing can fail then, so no order shows). A child that fails
// makes its holder fail with a ValidationError naming the field:
//   invalid WorkflowPlan.Stages[1]: embedded message failed validation | caused by: ...

#include <functional>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::api::v1 {

// Stops at the first failure. An absent message succeeds.
tarnwick::Error Validate(const google::protobuf::Message* m);
// Collects every failure.
tarnwick::Error ValidateAll(const google::protobuf::Message* m);

// One failure of a message: the field (its name in UpperCamelCase, a list
// element's with "[index]", a map value's with "[key]"), why, and the
// failure of the message the field holds.
class ValidationError {
 public:
  ValidationError(std::string message, std::string field, std::string reason, tarnwick::Error cause = {},
                  bool key = false);

  const std::string& Field() const { return field_; }
  const std::string& Reason() const { return reason_; }
  const tarnwick::Error& Cause() const { return cause_; }
  // Whether the failure concerns a map key rather than its value.
  bool Key() const { return key_; }
  // The message's name with "ValidationError" behind it.
  std::string ErrorName() const;
  // "invalid %sMessage.%s: %s%s": "key for " when Key, the field, the
  // reason, and " | caused by: " with the cause's text when there is one.
  std::string Error() const;

 private:
  std::string message_;
  std::string field_;
  std::string reason_;
  tarnwick::Error cause_;
  bool key_ = false;
};

// The failures of one message in collect-all mode, in the order met.
class MultiError {
 public:
  explicit MultiError(std::vector<tarnwick::Error> errors) : errors_(std::move(errors)) {}
  // The texts joined by "; ".
  std::string Error() const;
  const std::vector<tarnwick::Error>& AllErrors() const { return errors_; }

 private:
  std::vector<tarnwick::Error> errors_;
};

// The walk itself, with the check run on every message it enters (m first,
// then its children depth first); a check's failure is the failure of that
// message itself. With all set it goes on after a failure and each message
// reports its failures as a MultiError.
using MessageCheck = std::function<tarnwick::Error(const google::protobuf::Message&)>;
tarnwick::Error Walk(const google::protobuf::Message* m, bool all, const MessageCheck& check);

}  // namespace tarnwick::api::v1
