#pragma once

// Reading an API message from the JSON a cluster stored it in (a stored
// workflow's specification: the .proto field names), leniently, so that a
// text written by a newer cluster still reads. Keys are matched to field
// names exactly, else ignoring ASCII case; keys of no field are skipped,
// their values checked for syntax only (a number of any size there is no
// fault), and null leaves a field unset. The text is read whole by the
// strict reader of platform/json/read.h, its words in the errors, with
// containers nested at most json::kMaxDepth deep. An empty text, a text
// that is no JSON, a value of the wrong kind and a number its field cannot
// hold fail.
//
//   WorkflowDefinition def;
//   if (auto err = ReadStoredJSON(text, &def); err) ...
//   if (auto err = CheckStoredJSON(text, WorkflowDefinition::descriptor()); err) ...

#include <string_view>

#include "platform/error/error.h"

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace tarnwick::api::v1 {

// Fills m (cleared first) from text; on failure m's contents are undefined.
Error ReadStoredJSON(std::string_view text, google::protobuf::Message* m);

// What ReadStoredJSON would return for a message of type d, found in one
// pass over the text that builds nothing; only a text that fails is read
// again by ReadStoredJSON, to word its error the same way.
Error CheckStoredJSON(std::string_view text, const google::protobuf::Descriptor* d);

}  // namespace tarnwick::api::v1
