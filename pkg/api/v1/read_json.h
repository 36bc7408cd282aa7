#pragma once

// Reading an API message from its canonical proto3 JSON form (lowerCamel
// names, the .proto names accepted too), as the policy files are written.
// The whole text must be one JSON value (platform/json/read.h: a NUL byte or
// anything but white space after the value is a syntax error), and a text
// that is not JSON is refused as such before anything is said of its shape.
// Only that form is read: a list is a JSON array, a bool a JSON boolean, a
// wrapper its bare value, a message an object. Refused besides: keys the
// message does not define, a field given twice (also once under each of its
// names), two members of one oneof (a null one is none), a null element in
// a list or map, a number past what its field holds, and messages nested
// deeper than the wire allows. The reader keeps no tree of the document and
// does not recurse, so any input costs time and memory in proportion to its
// size.

#include <string_view>

#include "platform/error/error.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::api::v1 {

// Fills m (cleared first) from text; on failure m's contents are undefined
// and the error gives the line, column and field path, or the syntax error:
//   json: line 3, column 20: policies[0].allow: a bool field takes true or false, not "yes"
//   json: parse error at line 1, column 42: unexpected U+0000 after the value
Error ReadMessageJSON(std::string_view text, google::protobuf::Message* m);

}  // namespace tarnwick::api::v1
