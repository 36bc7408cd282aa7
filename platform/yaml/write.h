#pragma once

// Writing plain data (platform/yaml/value.h) as YAML text.

#include <string>
#include <string_view>

#include "platform/yaml/value.h"

namespace tarnwick::yaml {

// The block form of a value: two blanks per level, list items under a key
// at the key's own indent, "{}" and "[]" for empty collections, members in
// the order they are held, texts unquoted unless a reader would take them
// for something else. Ends with a line break.
std::string Marshal(const Value& v);

// A text as one scalar of the block form: plain when any reader takes it
// back as the same text, else double-quoted with escapes. The text must be
// UTF-8 (YAML holds nothing else).
std::string MarshalText(std::string_view s);

// Sorts the members of every mapping in the tree by key (null, booleans,
// numbers, texts; texts by bytes).
void SortKeys(Value& v);

}  // namespace tarnwick::yaml
