#pragma once

// UTF-8 as Go reads and writes it, for the texts we quote, escape or
// unescape.
//
//   char32_t r;
//   size_t n = utf8::Decode(s, i, r);   // 0: s[i] starts no valid sequence
//   utf8::Append(out, 0x2063);          // "\xE2\x81\xA3"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// A code point that UTF-8 can carry: at most U+10FFFF and no surrogate.
constexpr bool Valid(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// The width (1 to 4) of the valid sequence at s[i] and its rune in r, or 0
// (r = U+FFFD) when s[i] starts none: a stray continuation byte, a cut-off
// sequence, an overlong form, a surrogate or a value past U+10FFFF. A caller
// that steps on after a 0 moves one byte, as Go does.
size_t Decode(std::string_view s, size_t i, char32_t& r);

// Whether all of s is UTF-8: every sequence valid as Decode reads it.
bool ValidString(std::string_view s);
// The rune at s[i] as Go's range over a text reads it: the width of the
// valid sequence, or 1 with U+FFFD where none starts; 0 at the end.
inline size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
    r = static_cast<unsigned char>(s[i]);
    return 1;
  }
  size_t n = Decode(s, i, r);
  return n != 0 || i >= s.size() ? n : 1;
}

// How many runes DecodeRune reads in s.
size_t RuneCount(std::string_view s);

// The encoding of r; a rune that is not Valid is written as U+FFFD.
void Append(std::string& out, char32_t r);

// Whether Go counts r as printable: a letter, mark, number, punctuation or
// symbol, or the ASCII space. Controls, format characters, other spaces,
// separators, surrogates, private use and unassigned code points are not.
bool IsPrint(char32_t r);

// The value of a hexadecimal digit (either case), or -1.
int HexDigit(char c);

// Go's strconv.UnquoteChar: the character at s[i], escaped or not, inside
// a text quoted with quote; its value and whether it stands for a rune
// (rather than one byte, as \x and octal escapes do). An invalid byte
// reads as U+FFFD. False for the bare quote, a bad or cut-off escape, an
// escaped quote of the other kind, or \u of a rune that is not Valid; i
// moves past what was read only on success.
bool UnquoteChar(std::string_view s, size_t& i, char quote, char32_t& value, bool& multibyte);

// Reads the escape whose backslash stands at s[i], appends what it stands
// for and moves i past it: \a \b \f \n \r \t \v \\ \' \", \xHH and \ooo (one
// byte each), \uHHHH and \UHHHHHHHH (a rune, encoded). Anything else, a
// sequence cut short or a rune that is not Valid gives false and leaves i
// and out as they were.
bool Unescape(std::string_view s, size_t& i, std::string& out);

}  // namespace tarnwick::utf8
