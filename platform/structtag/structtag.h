#pragma once

// Field tag texts in the struct-tag form `key:"value" key2:"value2"`, which
// the workflow document's schema carries on its fields (the `tags` field
// option of "tagger/tagger.proto"): the YAML key and the assertion rules.

#include <optional>
#include <string>
#include <string_view>

namespace google::protobuf {
class FieldDescriptor;
}

namespace tarnwick::structtag {

// The value stored under key, unquoted, or nothing when the key is absent
// or the tag text is malformed from that point on.
std::optional<std::string> Lookup(std::string_view tag, std::string_view key);

// The `tags` option text of a field (extension 847939 of FieldOptions), or
// empty when the field has none or the option vocabulary is not linked in.
std::string FieldTags(const google::protobuf::FieldDescriptor* field);

}  // namespace tarnwick::structtag
