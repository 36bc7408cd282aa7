#pragma once

// The JSON print form of API messages, for every JSON-producing command:
//
// - keys are the .proto field names, in declaration order;
// - fields at their zero value (0, false, "", empty bytes, empty list or
//   map, absent message) are left out; a present message prints as an
//   object even when empty ({});
// - enums and 64-bit integers print as numbers, floats in their shortest
//   form, bytes in padded standard base64, map keys sorted as texts;
// - the well-known types are plain messages here: a Timestamp or Duration
//   is {"seconds", "nanos"} and a wrapper {"value"}, each left out at zero;
// - a oneof prints where its first member is declared, under its name in
//   UpperCamelCase, always: null when unset, else an object with one key,
//   the set member's name in UpperCamelCase ("String_" for a member named
//   string), whose value prints even when it is zero.
//
// The shared WriteJSON of the command helpers calls WriteMessageJSON for any
// value that is a protobuf message.

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/json/json.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::api::v1 {

// Writes m as one JSON value. Fails, leaving w's output incomplete, only on
// a float that is NaN or infinite.
Error WriteMessageJSON(json::Writer& w, const google::protobuf::Message& m);

// The key of a oneof or of its member: the words of the snake_case name
// capitalised and joined (time_limit -> TimeLimit), "String_" for string.
std::string OneofKey(std::string_view name);

}  // namespace tarnwick::api::v1
