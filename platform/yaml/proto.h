#pragma once

// Reading YAML into protobuf messages by their document keys: each field is
// matched by the "yaml" key of its field tags (platform/structtag), or by
// its proto name when it has none; a key "-" hides a field.
//
// In strict mode these are failures: a key that names no field, the same
// field twice in one record, the same key twice in one map. As in any
// reading, so is a value that does not fit its field. All failures of a
// document are collected and reported together:
//
//   yaml: unmarshal errors:
//     line 3: field imgae not found in type api.WorkflowDefinition_Job
//     line 7: cannot unmarshal !!int `-1` into uint32
//
// with the forms
//   line %d: field %s not found in type %s          (the key's line)
//   line %d: field %s already set in type %s        (the key's line)
//   line %d: key %#v already set in map             (the value's line)
//   line %d: cannot unmarshal %s%s into %s          (the value's line)
// where the second form's %s%s is the value's tag and, for a scalar, a
// blank and the text in backquotes (cut to 7 bytes and "..." past 10).
// Records are named by the last non-version part of their package, ".",
// and their nested name joined by "_" ("api.WorkflowDefinition_Job" for
// tarnwick.api.v1.WorkflowDefinition.Job); other types by their Go-like
// form (string, uint32, []string, map[string]*api.X).
//
// A null value leaves a field absent (a record unset, a list or map empty).
// A null map value gives an entry whose value is unset: reflection over the
// map's entries shows it as absent until the map is changed through its
// generated accessors, which turn it into an empty record. A null list item
// of records is an empty record. A scalar read into a text field keeps its
// text as written.

#include <string_view>

#include "platform/error/error.h"
#include "platform/yaml/parse.h"

namespace google::protobuf {
class Message;
class FieldDescriptor;
}

namespace tarnwick::yaml {

struct DecodeOptions {
  bool strict = true;
  Limits limits;
};

// Reads the document into msg, which is filled on top of what it holds.
Error Decode(const Document& doc, google::protobuf::Message* msg, const DecodeOptions& options = {});

// Parse, then Decode.
Error Unmarshal(std::string_view text, google::protobuf::Message* msg, const DecodeOptions& options = {});

// The failure line of a value that does not fit the type named into:
// "line N: cannot unmarshal !!str `text` into T".
std::string CannotUnmarshal(const Node* n, const std::string& into);

// The document key of a field, or empty when it is hidden.
std::string FieldKey(const google::protobuf::FieldDescriptor* field);

}  // namespace tarnwick::yaml
