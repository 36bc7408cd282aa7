#pragma once

// UTF-8 decoding as Go does it: an invalid byte decodes as U+FFFD of width 1.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::gotemplate {

inline constexpr char32_t kRuneError = 0xFFFD;

// The rune at s[i] and its width in bytes.
std::pair<char32_t, size_t> DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t r);
size_t RuneCount(std::string_view s);
bool ValidRune(char32_t r);
// Whether the rune prints as it is inside a quoted text.
bool IsPrint(char32_t r);
// Letters and digits of identifiers: ASCII ones, and any rune beyond ASCII
// that is printable.
bool IsLetter(char32_t r);

}  // namespace tarnwick::gotemplate
