#pragma once

// Structural validation of API messages. The schema attaches no rule to any
// field, so both walks succeed for every message; they exist so callers can
// validate before sending and the walk order stays fixed should rules come.
//
// The walk enters, in order: the fields outside oneofs in declaration order,
// then each oneof's set member; only fields whose type is a message of the
// schema (well-known types take no part): a singular child, each element of
// a list, the values of a map in ascending key order.

#include <functional>

#include "platform/error/error.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::api::v1 {

// Stops at the first failure. An absent message succeeds.
Error Validate(const google::protobuf::Message* m);
// Collects every failure.
Error ValidateAll(const google::protobuf::Message* m);

// The walk itself, with the check run on every message it enters (m first,
// then its children depth first). With all set it goes on after a failure
// and joins the failures with "; ".
using MessageCheck = std::function<Error(const google::protobuf::Message&)>;
Error Walk(const google::protobuf::Message* m, bool all, const MessageCheck& check);

}  // namespace tarnwick::api::v1
