#pragma once

// Reading an API message from its canonical proto3 JSON form (lowerCamel
// names, the .proto names accepted too), as the policy files are written.
// Refused: keys the message does not define, a field given twice (also
// once under each of its names), two members of one oneof, a null element
// in a list, and anything but white space after the value.

#include <string_view>

#include "platform/error/error.h"

namespace google::protobuf {
class Message;
}

namespace tarnwick::api::v1 {

// Fills m (cleared first) from text; on failure m's contents are undefined.
Error ReadMessageJSON(std::string_view text, google::protobuf::Message* m);

}  // namespace tarnwick::api::v1
