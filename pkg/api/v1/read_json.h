#pragma once

// Reading an API message from its canonical proto3 JSON form (lowerCamel
// names, the .proto names accepted too), as the policy files are written.
// Only that form is read: a list is a JSON array, a bool a JSON boolean, a
// wrapper its bare value, a message an object. Refused besides: keys the
// message does not define, a field given twice (also once under each of its
// names), two members of one oneof (a null one is none), a null element in
// a list or map, messages nested deeper than the wire allows, and anything
// but white space after the value. The reader keeps no tree of the
// document and does not recurse, so any input costs time and memory in
// proportion to its size.

#include <string_view>

#include "platform/error/error.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::api::v1 {

// Fills m (cleared first) from text; on failure m's contents are undefined
// and the error gives the line, column and field path:
//   json: line 3, column 20: policies[0].allow: a bool field takes true or false, not "yes"
Error ReadMessageJSON(std::string_view text, google::protobuf::Message* m);

}  // namespace tarnwick::api::v1
