/*
 * Builds two sets of test inputs in memory: a constant table of labelled JSON texts and a list of
 * workflow specifications. The table is made once and handed out by reference, each entry carrying
 * the verdict a test compares with what its reader did; two small helpers assemble the entries
 * that hold NUL bytes or deep nesting. The specification list is made anew on every call, starting
 * with built-in texts and followed by the files of a directory, and carries no verdicts. Nothing
 * here parses JSON, so the expectations are independent of the reader under test.
 */
#pragma once

// JSON texts every reader of JSON from outside is measured against: texts
// that are JSON and must be read, texts that are not and must be refused,
// and texts whose reading is the reader's choice. The classes follow the
// usual conformance tables for JSON parsers: structure, literals, numbers
// (signs, leading zeros, fractions, exponents, huge and tiny ones),
// strings (escapes, surrogates alone and in pairs, raw controls, DEL and
// noncharacters, UTF-8 good and bad), white space, NUL bytes, what may
// follow the value, and nesting.
//
//   for (const auto& t : testing::JSONTexts()) if (t.verdict == testing::JSONVerdict::kMust) ...
//   for (const std::string& spec : testing::StoredSpecifications(TARNWICK_SOURCE_DIR)) ...

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// What a reader's outcome is held against. With kEither, accepting and refusing both pass, so a
// test has to single it out and not treat it as the opposite of kMust: "[123e65]" has to be read,
// "[012]" has to be refused, and "[1.5e+9999]" follows the grammar but overflows a double, so both
// outcomes are fine. kMust is the zero value, which means a value-initialised JSONText would claim
// that an empty text is JSON, although the table lists the empty text under kMustNot.
enum class JSONVerdict { kMust, kMustNot, kEither };

// An aggregate filled by position in the table below, as {verdict, name, text}. Both strings have
// the same type, so swapping them still compiles and would feed the label to the reader. A field
// added anywhere but at the end shifts the meaning of every entry.
struct JSONText {
  JSONVerdict verdict;
  // A label for people, not a key. "missing value" stands for both "[   , \"\"]" and "{\"a\":", so
  // a lookup or a map by name would merge two different cases.
  std::string name;
  // The exact bytes for the reader, which may be empty, hold NULs or be invalid UTF-8. Pass them
  // on with their length. Through c_str() and a length found by strlen, the ten bytes of
  // "{}\0garbage" shrink to "{}", which is JSON, and the entry's kMustNot verdict would no longer
  // fit what the reader saw.
  std::string text;
};

namespace json_texts_internal {

// A literal with its NUL bytes kept.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  // N counts the terminator the language adds to a literal, so N - 1 removes that one and keeps
  // each NUL that was written. For "123\0" N is 5 and the result has 4 bytes, the last being NUL;
  // building the string from a plain pointer would stop at "123", a valid number. The argument has
  // to be a literal or an array that ends in one spare character. In the literal, a digit from 0
  // to 7 right after \0 would join the octal escape and change the byte.
  return std::string(s, N - 1);
}

// Joins n copies of s, giving an empty string for n = 0. The table uses it for nesting too deep to
// write out: Repeat("{\"a\":", 101) gives 101 times 5, or 505 bytes, and with the "1" and 101
// closing braces the text is 607 bytes long. Opening and closing counts are passed separately, so
// the caller has to keep them equal where the text is meant to be JSON.
inline std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  // The final length is known here, so the loop appends without growing the buffer, which matters
  // for runs such as 50000 copies of five bytes.
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace json_texts_internal

// The table is a function-local static: it is built on the first call, even if several threads
// make that call at once, and later calls return the same object. Because the function is inline,
// all source files including this header share that one table. The reference stays good until
// static objects are destroyed at exit, so callers can keep references to entries without copying.
// Entries are grouped by verdict, but tests should go by the verdict field, since positions move
// when entries are added.
inline const std::vector<JSONText>& JSONTexts() {
  using json_texts_internal::Bytes;
  using json_texts_internal::Repeat;
  // Stands for texts the grammar accepts, including ones that look doubtful: repeated keys, lone
  // scalars such as 42, escaped NULs and noncharacters. These entries set the least a reader has
  // to manage: 101 levels of nesting, keys of 2000 bytes, and integers up to 18446744073709551615,
  // which is beyond the signed 64-bit range.
  constexpr auto Y = JSONVerdict::kMust;
  // Stands for texts that break the grammar somewhere, even if a valid value comes first, as in
  // "[1]x" or "{}" followed by a NUL. A reader that stops after the first value without looking at
  // the rest would wrongly accept those. The 100000 open arrays are never closed, so they have to
  // be refused whatever depth limit a reader has, and a reader that recurses per level needs a
  // limit to get through them without exhausting its stack.
  constexpr auto N = JSONVerdict::kMustNot;
  // Stands for texts whose fate depends on limits or encoding policy: numbers too large or too
  // small for the usual types, lone surrogates and bad UTF-8 within strings, byte-order marks and
  // UTF-16, and nesting of 500 levels or more. The place of a bad byte matters: FF between quotes
  // belongs here, while the same byte directly inside an array is kMustNot, because no value can
  // start with it.
  constexpr auto I = JSONVerdict::kEither;
  static const std::vector<JSONText> texts = {
      // ---- JSON: structure ----
      {Y, "empty array", "[]"},
      {Y, "empty object", "{}"},
      {Y, "array in array with blanks", "[[]   ]"},
      {Y, "array of empty string", "[\"\"]"},
      {Y, "array of false", "[false]"},
      {Y, "array of null", "[null]"},
      {Y, "array of true", "[true]"},
      {Y, "mixed array", "[null, 1, \"1\", {}]"},
      {Y, "several nulls", "[1,null,null,null,2]"},
      {Y, "line feed before close", "[1\n]"},
      {Y, "blank before array", " [1]"},
      {Y, "blank after array", "[2] "},
      {Y, "line feed after value", "[\"a\"]\n"},
      {Y, "blanks around empty array", " [] "},
      {Y, "tabs and carriage returns", "\t\r\n[\t1\r,\n2 ]\r\n"},
      {Y, "object of two members", "{\"asd\":\"sdf\", \"dfg\":\"fgh\"}"},
      {Y, "object of one member", "{\"asd\":\"sdf\"}"},
      {Y, "duplicate key", "{\"a\":\"b\",\"a\":\"c\"}"},
      {Y, "duplicate key and value", "{\"a\":\"b\",\"a\":\"b\"}"},
      {Y, "empty key", "{\"\":0}"},
      {Y, "escaped NUL in key", "{\"foo\\u0000bar\": 42}"},
      {Y, "extreme but finite numbers", "{ \"min\": -1.0e+28, \"max\": 1.0e+28 }"},
      {Y, "long strings",
       "{\"x\":[{\"id\": \"" + std::string(40, 'x') + "\"}], \"id\": \"" + std::string(40, 'x') + "\"}"},
      {Y, "object holding array", "{\"a\":[]}"},
      {Y, "escaped Cyrillic", "{\"title\":\"\\u041f\\u043e\\u043b\\u0442\\u043e\\u0440\\u0430\" }"},
      {Y, "object across lines", "{\n\"a\": \"b\"\n}"},
      {Y, "colon on the next line", "{\"a\"\n:\n1}"},
      {Y, "comma at line start", "[1\n,2\n,3]"},
      {Y, "blanks everywhere", " { \"a\" : [ 1 , { \"b\" : null } ] } "},
      {Y, "key of 2000 bytes", "{\"" + std::string(2000, 'k') + "\":1}"},
      {Y, "100 nested arrays", Repeat("[", 100) + Repeat("]", 100)},
      {Y, "101 nested objects", Repeat("{\"a\":", 101) + "1" + Repeat("}", 101)},
      {Y, "lone false", "false"},
      {Y, "lone integer", "42"},
      {Y, "lone negative fraction", "-0.1"},
      {Y, "lone null", "null"},
      {Y, "lone string", "\"asd\""},
      {Y, "lone true", "true"},
      {Y, "lone empty string", "\"\""},
      {Y, "lone string of a blank", "\" \""},
      // ---- JSON: numbers ----
      {Y, "big exponent that fits", "[123e65]"},
      {Y, "zero with plus exponent", "[0e+1]"},
      {Y, "zero with exponent", "[0e1]"},
      {Y, "blank before number", "[ 4]"},
      {Y, "tiny negative", "[-0.000000000000000000000000000000000000000000000000000000000000000000000000000001]"},
      {Y, "integer with exponent", "[20e1]"},
      {Y, "minus zero", "[-0]"},
      {Y, "negative integer", "[-123]"},
      {Y, "minus one", "[-1]"},
      {Y, "capital E", "[1E22]"},
      {Y, "capital E minus", "[1E-2]"},
      {Y, "capital E plus", "[1E+2]"},
      {Y, "exponent", "[123e45]"},
      {Y, "fraction and exponent", "[123.456e78]"},
      {Y, "negative exponent", "[1e-2]"},
      {Y, "positive exponent", "[1e+2]"},
      {Y, "simple integer", "[123]"},
      {Y, "simple fraction", "[123.456789]"},
      {Y, "minus zero fraction", "[-0.0]"},
      {Y, "int64 bounds", "[-9223372036854775808, 9223372036854775807, 18446744073709551615]"},
      {Y, "zero point zero exponent", "[0.0e0]"},
      // ---- JSON: strings ----
      {Y, "escapes of one to three UTF-8 bytes", "[\"\\u0060\\u012a\\u12AB\"]"},
      {Y, "surrogate pair", "[\"\\uD801\\udc37\"]"},
      {Y, "two surrogate pairs", "[\"\\ud83d\\ude39\\ud83d\\udc8d\"]"},
      {Y, "grinning face pair", "{\"s\": \"\\ud83d\\ude00\"}"},
      {Y, "every short escape", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]"},
      {Y, "escaped backslash then u0000", "[\"\\\\u0000\"]"},
      {Y, "escaped quote", "[\"\\\"\"]"},
      {Y, "comment-like text in string", "[\"a/*b*/c/*d//e\"]"},
      {Y, "escaped backslash then a", "[\"\\\\a\"]"},
      {Y, "escaped backslash then n", "[\"\\\\n\"]"},
      {Y, "escaped control character", "[\"\\u0012\"]"},
      {Y, "escaped noncharacter FFFF", "[\"\\uFFFF\"]"},
      {Y, "plain string", "[\"asd\"]"},
      {Y, "blank before string", "[ \"asd\"]"},
      {Y, "last surrogates", "[\"\\uDBFF\\uDFFF\"]"},
      {Y, "escaped no-break space", "[\"new\\u00A0line\"]"},
      {Y, "raw U+10FFFF", "[\"\xF4\x8F\xBF\xBF\"]"},
      {Y, "raw U+FFFF", "[\"\xEF\xBF\xBF\"]"},
      {Y, "raw U+FFFF in key", "{\"\xEF\xBF\xBF\": \"\xEF\xBF\xBF\"}"},
      {Y, "escaped NUL", "[\"\\u0000\"]"},
      {Y, "escaped comma", "[\"\\u002c\"]"},
      {Y, "raw pi", "[\"\xCF\x80\"]"},
      {Y, "raw U+1BFFF", "[\"\xF0\x9B\xBF\xBF\"]"},
      {Y, "ASCII with blank", "[\"asd \"]"},
      {Y, "escaped G clef", "[\"\\uD834\\uDd1e\"]"},
      {Y, "escaped three-byte character", "[\"\\u0821\"]"},
      {Y, "escaped two-byte character", "[\"\\u0123\"]"},
      {Y, "raw line separator", "[\"\xE2\x80\xA8\"]"},
      {Y, "raw paragraph separator", "[\"\xE2\x80\xA9\"]"},
      {Y, "escaped katakana", "[\"\\u0061\\u30af\\u30EA\\u30b9\"]"},
      {Y, "escaped line feed", "[\"new\\u000Aline\"]"},
      {Y, "raw DEL", "[\"\x7F\"]"},
      {Y, "raw DEL inside",
       "[\"a\x7F"
       "a\"]"},
      {Y, "escaped A66D", "[\"\\uA66D\"]"},
      {Y, "escaped backslash as u", "[\"\\u005C\"]"},
      {Y, "raw three-byte characters", "[\"\xE2\x8D\x82\xE3\x88\xB4\xE2\x8D\x82\"]"},
      {Y, "escaped noncharacter 10FFFE", "[\"\\uDBFF\\uDFFE\"]"},
      {Y, "escaped noncharacter 1FFFE", "[\"\\uD83F\\uDFFE\"]"},
      {Y, "escaped zero width space", "[\"\\u200B\"]"},
      {Y, "escaped invisible plus", "[\"\\u2064\"]"},
      {Y, "escaped noncharacter FDD0", "[\"\\uFDD0\"]"},
      {Y, "escaped noncharacter FFFE", "[\"\\uFFFE\"]"},
      {Y, "escaped quote as u", "[\"\\u0022\"]"},
      {Y, "raw euro and G clef", "[\"\xE2\x82\xAC\xF0\x9D\x84\x9E\"]"},

      // ---- not JSON: arrays ----
      {N, "array without comma", "[1 true]"},
      {N, "invalid UTF-8 after letter", "[a\xE5]"},
      {N, "colon in array", "[\"\": 1]"},
      {N, "comma after close", "[\"\"],"},
      {N, "comma first", "[,1]"},
      {N, "double comma", "[1,,2]"},
      {N, "double trailing comma", "[\"x\",,]"},
      {N, "extra close", "[\"x\"]]"},
      {N, "trailing comma", "[\"\",]"},
      {N, "unclosed array with value", "[\"x\""},
      {N, "bad value in unclosed array", "[x"},
      {N, "arrays without comma", "[3[4]]"},
      {N, "invalid UTF-8 byte", "[\xFF]"},
      {N, "semicolon as separator", "[1:2]"},
      {N, "just comma", "[,]"},
      {N, "just minus", "[-]"},
      {N, "missing value", "[   , \"\"]"},
      {N, "unclosed across lines", "[\"a\",\n4\n,1,"},
      {N, "number and comma", "[1,]"},
      {N, "number and commas", "[1,,]"},
      {N, "vertical tab and form feed",
       "[\"\x0B"
       "a\"\x0C]"},
      {N, "star", "[*]"},
      {N, "unclosed empty string", "[\"\""},
      {N, "unclosed after comma", "[1,"},
      {N, "unclosed with line feeds", "[1,\n1\n,1"},
      {N, "unclosed holding object", "[{}"},
      {N, "incomplete false", "[fals]"},
      {N, "incomplete null", "[nul]"},
      {N, "incomplete true", "[tru]"},
      {N, "capitalised True", "[True]"},
      // ---- not JSON: NUL bytes ----
      {N, "NUL after number", Bytes("123\0")},
      {N, "NUL in array", Bytes("[\0]")},
      {N, "raw NUL in string", Bytes("[\"a\0a\"]")},
      {N, "NUL after object then garbage", Bytes("{}\0garbage")},
      {N, "NUL after policy file then garbage",
       Bytes("{\"policies\":[{\"name\":\"p1\",\"allow\":true}]}\0{\"policies\": [garbage")},
      {N, "NUL before value", Bytes("\0{}")},
      {N, "NUL as only byte", Bytes("\0")},
      {N, "NUL between members", Bytes("{\"a\":1\0,\"b\":2}")},
      {N, "NUL after backslash", Bytes("[\"\\\0\"]")},
      // ---- not JSON: numbers ----
      {N, "two plus signs", "[++1234]"},
      {N, "plus sign", "[+1]"},
      {N, "plus Inf", "[+Inf]"},
      {N, "minus leading zero", "[-01]"},
      {N, "minus leading zero in object", "{\"defaultRealm\": -01}"},
      {N, "two points", "[-1.0.]"},
      {N, "point without digits", "[-2.]"},
      {N, "minus NaN", "[-NaN]"},
      {N, "point minus", "[.-1]"},
      {N, "leading point with exponent", "[.2e-3]"},
      {N, "two fractions", "[0.1.2]"},
      {N, "exponent sign without digits", "[0.3e+]"},
      {N, "exponent without digits", "[0.3e]"},
      {N, "point before exponent", "[0.e1]"},
      {N, "capital E with sign only", "[0E+]"},
      {N, "capital E only", "[0E]"},
      {N, "e with sign only", "[0e+]"},
      {N, "e only", "[0e]"},
      {N, "fraction, e and sign only", "[1.0e+]"},
      {N, "fraction, e and minus only", "[1.0e-]"},
      {N, "fraction and e only", "[1.0e]"},
      {N, "blank inside number", "[1 000.0]"},
      {N, "two exponent letters", "[1eE2]"},
      {N, "point then exponent plus", "[2.e+3]"},
      {N, "point then exponent minus", "[2.e-3]"},
      {N, "point then exponent", "[2.e3]"},
      {N, "nine point e plus", "[9.e+]"},
      {N, "Inf", "[Inf]"},
      {N, "NaN", "[NaN]"},
      {N, "fullwidth digit", "[\xEF\xBC\x91]"},
      {N, "expression", "[1+2]"},
      {N, "hex one digit", "[0x1]"},
      {N, "hex two digits", "[0x42]"},
      {N, "Infinity", "[Infinity]"},
      {N, "plus minus exponent", "[0e+-1]"},
      {N, "letters after fraction", "[-123.123foo]"},
      {N, "invalid UTF-8 after integer", "[123\xE5]"},
      {N, "invalid UTF-8 after exponent", "[1e1\xE5]"},
      {N, "invalid UTF-8 after zero", "[0\xE5]"},
      {N, "minus Infinity", "[-Infinity]"},
      {N, "minus and letters", "[-foo]"},
      {N, "minus blank one", "[- 1]"},
      {N, "negative leading zero", "[-012]"},
      {N, "negative without integer part", "[-.123]"},
      {N, "letter after negative", "[-1x]"},
      {N, "letter after e", "[1ea]"},
      {N, "invalid UTF-8 after e", "[1e\xE5]"},
      {N, "point at end", "[1.]"},
      {N, "leading point", "[.123]"},
      {N, "letter in fraction", "[1.2a-3]"},
      {N, "letter in mantissa", "[1.8011670033376514H-308]"},
      {N, "leading zero", "[012]"},
      {N, "leading zeros", "[00]"},
      // ---- not JSON: objects ----
      {N, "bad value", "[\"x\", truth]"},
      {N, "bracket as key", "{[: \"x\"}"},
      {N, "comma for colon", "{\"x\", null}"},
      {N, "double colon", "{\"x\"::\"b\"}"},
      {N, "emoji as key", "{\xF0\x9F\x87\xA8\xF0\x9F\x87\xAD}"},
      {N, "number after member", "{\"a\":\"a\" 123}"},
      {N, "single-quoted key and value", "{key: 'value'}"},
      {N, "continuation byte key and trailing comma", "{\"\xB9\":\"0\",}"},
      {N, "missing colon", "{\"a\" b}"},
      {N, "missing key", "{:\"b\"}"},
      {N, "missing separator", "{\"a\" \"b\"}"},
      {N, "missing value", "{\"a\":"},
      {N, "no colon", "{\"a\""},
      {N, "number as key", "{1:1}"},
      {N, "huge number as key", "{9999E9999:1}"},
      {N, "null as key", "{null:null,null:null}"},
      {N, "several trailing commas", "{\"id\":0,,,,,}"},
      {N, "single quotes", "{'a':0}"},
      {N, "trailing comma in object", "{\"id\":0,}"},
      {N, "trailing comment", "{\"a\":\"b\"}/**/"},
      {N, "trailing open comment", "{\"a\":\"b\"}/**//"},
      {N, "trailing line comment", "{\"a\":\"b\"}//"},
      {N, "trailing slash", "{\"a\":\"b\"}/"},
      {N, "two commas", "{\"a\":\"b\",,\"c\":\"d\"}"},
      {N, "unquoted key", "{a: \"b\"}"},
      {N, "unterminated value", "{\"a\":\"a"},
      {N, "key without value", "{ \"foo\" : \"bar\", \"a\" }"},
      {N, "hash after object", "{\"a\":\"b\"}#"},
      {N, "comment inside", "{\"a\":/*comment*/\"b\"}"},
      {N, "string after object", "{\"a\": true} \"x\""},
      {N, "close of other kind", "{]"},
      {N, "object then close", "{}}"},
      {N, "comma after open", "{,"},
      {N, "array as key", "{["},
      // ---- not JSON: strings ----
      {N, "high surrogate then escaped quote", "[\"\\uD800\\\"]"},
      {N, "high surrogate then bare u", "[\"\\uD800\\u\"]"},
      {N, "high surrogate then u and one digit", "[\"\\uD800\\u1\"]"},
      {N, "high surrogate then u, digit and x", "[\"\\uD800\\u1x\"]"},
      {N, "raw letter outside string", "[\xC3\xA9]"},
      {N, "escape x", "[\"\\x00\"]"},
      {N, "escaped backslash then backslash", "[\"\\\\\\\"]"},
      {N, "backslash then tab", "[\"\\\t\"]"},
      {N, "backslash then emoji", "[\"\\\xF0\x9F\x8C\x80\"]"},
      {N, "backslash at end of string", "[\"\\\"]"},
      {N, "three hex digits", "[\"\\u00A\"]"},
      {N, "cut low surrogate", "[\"\\uD834\\uDd\"]"},
      {N, "two high surrogates then x", "[\"\\uD800\\uD800\\x\"]"},
      {N, "invalid UTF-8 in u escape", "[\"\\u\xE5\"]"},
      {N, "backslash a", "[\"\\a\"]"},
      {N, "u with letters", "[\"\\uqqqq\"]"},
      {N, "backslash then invalid UTF-8", "[\"\\\xE5\"]"},
      {N, "escape outside string", "[\\u0020\"asd\"]"},
      {N, "backslash n outside string", "[\\n]"},
      {N, "lone quote", "\""},
      {N, "single-quoted string", "['single quote']"},
      {N, "bare word", "abc"},
      {N, "backslash at end", "[\"\\"},
      {N, "raw line feed", "[\"new\nline\"]"},
      {N, "raw tab", "[\"\t\"]"},
      {N, "raw control 1F", "[\"\x1F\"]"},
      {N, "capital U escape", "\"\\UA66D\""},
      {N, "letter after string", "\"\"x"},
      // ---- not JSON: structure ----
      {N, "nothing", ""},
      {N, "one blank", " "},
      {N, "blanks only", " \t\r\n"},
      {N, "100000 open arrays", Repeat("[", 100000)},
      {N, "open arrays and objects", Repeat("[{\"\":", 50000) + "\n"},
      {N, "word joiner", "[\xE2\x81\xA0]"},
      {N, "byte-order mark only", "\xEF\xBB\xBF"},
      {N, "cut byte-order mark", "\xEF\xBB{}"},
      {N, "angle brackets", "<.>"},
      {N, "angle brackets around null", "[<null>]"},
      {N, "letter after array", "[1]x"},
      {N, "extra close after array", "[1]]"},
      {N, "unclosed string in array", "[\"asd]"},
      {N, "letter and raw letter", "a\xC3\xA5"},
      {N, "close without open", "1]"},
      {N, "comma then end", "{\"x\": true,"},
      {N, "two arrays", "[][]"},
      {N, "close only", "]"},
      {N, "lone invalid UTF-8", "\xE5"},
      {N, "lone open bracket", "["},
      {N, "at sign after number", "2@"},
      {N, "unclosed member", "{\"\":"},
      {N, "open with apostrophe", "['"},
      {N, "open with comma", "[,"},
      {N, "open array, open object", "[{"},
      {N, "open array, open string", "[\"a"},
      {N, "open array with string", "[\"a\""},
      {N, "open object", "{"},
      {N, "open object, open array", "{[\"a\""},
      {N, "open object, open string", "{\"a"},
      {N, "open object with single quotes", "{'a'"},
      {N, "opens in strings", "[\"\\{[\"\\{[\"\\{[\"\\{"},
      {N, "lone e acute byte", "\xE9"},
      {N, "lone star", "*"},
      {N, "hash then object", "{\"a\":\"b\"}#{}"},
      {N, "escaped line feed before string", "[\\u000A\"\"]"},
      {N, "unclosed with number", "[1"},
      {N, "unclosed, cut null", "[ false, nul"},
      {N, "unclosed, cut false", "[ true, fals"},
      {N, "unclosed, cut true", "[ false, tru"},
      {N, "unclosed object", "{\"asd\":\"asd\""},
      {N, "lone raw letter", "\xC3\xA5"},
      {N, "word joiner as blank", "[\xE2\x81\xA0]"},
      {N, "form feed as blank", "[\f]"},
      {N, "vertical tab as blank", "[\v1]"},
      {N, "no-break space as blank",
       "[\xC2\xA0"
       "1]"},
      {N, "UTF-16 text", Bytes("[\0\"\0a\0\"\0]\0")},

      // ---- either ----
      {I, "double below the range", "[123.456e-789]"},
      {I, "huge exponent",
       "[0."
       "4e00669999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999969999999006"
       "]"},
      {I, "negative huge exponent", "[-1e+9999]"},
      {I, "positive huge exponent", "[1.5e+9999]"},
      {I, "huge exponent under a key", "{\"version\":\"v1\",\"x\":[1.5e+9999],\"jobs\":{}}"},
      {I, "negative overflow", "[-123123e100000]"},
      {I, "positive overflow", "[123123e100000]"},
      {I, "underflow", "[123e-10000000]"},
      {I, "negative integer past 64 bits", "[-123123123123123123123123123123]"},
      {I, "integer past 64 bits", "[100000000000000000000]"},
      {I, "very long negative integer", "[-237462374673276894279832749832423479823246327846]"},
      {I, "lone low surrogate as key", "{\"\\uDFAA\":0}"},
      {I, "high surrogate alone", "[\"\\uDADA\"]"},
      {I, "high surrogate then other escape", "[\"\\uD888\\u1234\"]"},
      {I, "UTF-16 with byte-order mark", Bytes("\xFF\xFE[\0\"\0\xE9\0\"\0]\0")},
      {I, "invalid UTF-8 in string", "[\"\xE6\x97\xA5\xD1\x88\xFA\"]"},
      {I, "UTF-8 of a surrogate", "[\"\xED\xA0\x80\"]"},
      {I, "high surrogate then line feed escape", "[\"\\uD800\\n\"]"},
      {I, "low surrogate then letter", "[\"\\uDd1ea\"]"},
      {I, "two high surrogates then escape", "[\"\\uD800\\uD800\\n\"]"},
      {I, "lone high surrogate", "[\"\\ud800\"]"},
      {I, "high surrogate then letters", "[\"\\ud800abc\"]"},
      {I, "byte FF in string", "[\"\xFF\"]"},
      {I, "surrogates swapped", "[\"\\uDd1e\\uD834\"]"},
      {I, "Latin-1 byte", "[\"\xE9\"]"},
      {I, "lone low surrogate", "[\"\\uDFAA\"]"},
      {I, "lone continuation byte", "[\"\x81\"]"},
      {I, "past U+10FFFF", "[\"\xF4\xBF\xBF\xBF\"]"},
      {I, "overlong two bytes", "[\"\xC0\xAF\"]"},
      {I, "overlong six bytes", "[\"\xFC\x83\xBF\xBF\xBF\xBF\"]"},
      {I, "overlong six bytes of NUL", "[\"\xFC\x80\x80\x80\x80\x80\"]"},
      {I, "cut UTF-8", "[\"\xE0\xFF\"]"},
      {I, "UTF-16 big-endian", Bytes("\0[\0\"\0\xE9\0\"\0]")},
      {I, "500 nested arrays", Repeat("[", 500) + Repeat("]", 500)},
      {I, "600 nested arrays", Repeat("[", 600) + Repeat("]", 600)},
      {I, "byte-order mark before object", "\xEF\xBB\xBF{}"},
  };
  return texts;
}

// Stored definitions as the tests' clusters store them, and the seeds of
// the specification reader's fuzzing (tests/fuzz/corpus/specification
// under source_dir), valid or not.
inline std::vector<std::string> StoredSpecifications(const std::string& source_dir) {
  std::vector<std::string> texts = {
      R"({"version":"v1","jobs":{"b":{"name":"b","command":["x"],"resource":{"memory":{"size":"1GiB","by_core":true},)"
      R"("cpu":{"cores":2}}},"a":{"name":"a","image":{"uri":"docker://busybox"}}},"completed":{"status":"done"},)"
      R"("weight":1.5})",
      R"({"version":"v1","jobs":{"b":{"command":["x"],"cores":2},"a":{"ratio":1.0,"big":1e3}},)"
      R"("volumes":{},"list":[],"flag":false,"none":null,"n":"1"})",
      R"({"version":"v1","jobs":{"j":{"name":"j","future_key":1}}})",
      R"({"jobs":{"j":{"mpi":{"nodes":-1}}}})",
      R"({"jobs":{"web":{"name":"web","network":{"isolated":true,"expose_tcp":[80]}}}})",
      R"({"jobs":{"web":{"name":"web","gpu_slices":3,"network":{"isolated":true,"expose_tcp":[80]}}},"owner":{"x":1}})",
      R"({"jobs":{"a":{"name":"web"},"b":{"name":"db","network":{"isolated":true}}}})",
      R"({"s":"a\u00e9\/\"\n\t\u0001<&>", "e": "", "yes": "no", "t": "true", "num": "1.5", "multi": "a\nb"})",
      "{\n  \"a\": [1, 2.50, -3e-2, 0.1e1],\n  \"b\": {\"c\": {\"d\": [[], {}, [null]]}}\n}\n",
      R"({"n": [-0, 1E2, 100000000000000000000, -9223372036854775809, 1.5e+9999]})",
      "{}",
      "null",
  };
  // source_dir is the root of the source tree, given without the need for a trailing slash: "/src"
  // leads to "/src/tests/fuzz/corpus/specification". A relative path is resolved against the
  // directory the test runs in.
  const std::string dir = source_dir + "/tests/fuzz/corpus/specification";
  // A directory that can't be opened is no error here: opendir gives null, the block is skipped
  // and the caller gets just the twelve built-in texts. A test that depends on the seeds can tell
  // by the size of the result.
  if (DIR* d = opendir(dir.c_str())) {
    // The file system decides the order of the entries, so the texts after the built-in ones may
    // come in a different order on another machine; a failure is better reported by its text than
    // by its index. The entry belongs to the directory stream and may be overwritten by the next
    // readdir, so its name is used up within the same pass.
    while (dirent* e = readdir(d)) {
      // Drops "." and "..", which readdir also reports and which are directories, along with
      // hidden files.
      if (e->d_name[0] == '.') continue;
      // Binary mode keeps the bytes as stored, carriage returns included. The stream lives for one
      // pass, so each file is closed before the next is opened.
      std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
      std::ostringstream text;
      // Copies the whole file in one go, NUL bytes included. If there is nothing to copy, the
      // insertion sets the fail bit on text and throws nothing, and an empty string is added to
      // the list, so callers have to expect empty texts among the results.
      text << in.rdbuf();
      texts.push_back(text.str());
    }
    // Frees the stream together with the entries it handed out, so it has to come after the last
    // use of e. It sits inside the if because there is no stream to close when opendir failed.
    closedir(d);
  }
  // The caller owns the list and may change it freely; unlike the table of JSON texts, it is not
  // shared, and another call reads the directory again.
  return texts;
}

}  // namespace tarnwick::testing
