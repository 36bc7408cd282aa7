#pragma once

// Checking functions the assertion engine offers to every rule.

#include <string_view>

#include "platform/error/error.h"
#include "platform/expr/expr.h"

namespace tarnwick::quilvane::helper {

// An IPv4 address in dotted decimal or an IPv6 address.
bool IsIP(std::string_view text);

// Whether something (a file or a directory) exists at the path.
bool IsFile(std::string_view path);

// Whether the text begins with "/".
bool IsAbsPath(std::string_view text);

// The value itself; nil fails, as there is nothing to dereference.
Result<expr::Value> Deref(const expr::Value& value);

// The keys of a map with text keys, as a list of texts; any other value
// gives an empty list.
expr::Value MapKey(const expr::Value& value);

}  // namespace tarnwick::quilvane::helper
