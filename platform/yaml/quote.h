#pragma once

#include <string>
#include <string_view>

namespace tarnwick::yaml {

// s in double quotes with Go's escapes (\n, \t, \", \\, \xNN for bytes
// that are not UTF-8, \uNNNN for unprintable characters).
std::string GoQuote(std::string_view s);

// At most n bytes of s, not cutting a UTF-8 sequence in two.
std::string CutUtf8(std::string_view s, size_t n);

}  // namespace tarnwick::yaml
