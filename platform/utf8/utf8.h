#pragma once

// UTF-8 as our texts are checked and built: one character at a time, one
// code point at a time, and the backslash escapes of quoted literals.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The length (1 to 4) of the valid UTF-8 sequence that starts at s[i], with
// its code point in cp; 0 when the bytes there are none: a stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF
// or a sequence cut short.
size_t Decode(std::string_view s, size_t i, char32_t& cp);

// Appends cp in UTF-8; a surrogate or a value past U+10FFFF appends U+FFFD.
void Append(std::string& out, char32_t cp);

// Reads the escape whose backslash stands at s[i], appends what it stands
// for and moves i past it: \a \b \f \n \r \t \v \\ \' \", \xHH and \ooo (one
// byte each), \uHHHH and \UHHHHHHHH (a code point, in UTF-8). Anything else,
// a sequence cut short or a code point that is no character, gives false
// and leaves i and out as they were.
bool Unescape(std::string_view s, size_t& i, std::string& out);

}  // namespace tarnwick::utf8
