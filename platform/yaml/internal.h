#pragma once

// What both decoders share.

#include <optional>
#include <string>
#include <string_view>

#include "platform/yaml/guard.h"
#include "platform/yaml/parse.h"

namespace tarnwick::yaml::internal {

inline bool IsNull(const Node* n) { return n->kind == Kind::kScalar && n->tag == Tag::kNull; }

// The value of a boolean scalar; none for a text that is no boolean, which
// an explicit !!bool tag can put on any text.
inline std::optional<bool> BoolValue(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

}  // namespace tarnwick::yaml::internal
