#pragma once

// Writer of the JSON print form every JSON-producing command uses: members
// and elements one per line, indented two blanks per level, ": " after a
// key, empty containers as {} and [], "<", ">" and "&" escaped.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::json {

// Appends s as a JSON string literal. Control characters become \n, \r, \t
// or \u00XX; "<", ">", "&", U+2028 and U+2029 are escaped; bytes that are
// not valid UTF-8 become U+FFFD.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// Shortest decimal that reads back as the same value, in exponent form below
// 1e-6 and from 1e21 up ("1e-07" is written "1e-7"). Empty for NaN and the
// infinities, which have no JSON form.
std::optional<std::string> FormatDouble(double v);
std::optional<std::string> FormatFloat(float v);

class Writer {
 public:
  explicit Writer(std::string& out, std::string indent = "  ") : out_(out), indent_(std::move(indent)) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // false (and nothing written) for a value that is not a finite number.
  [[nodiscard]] bool Double(double v);
  [[nodiscard]] bool Float(float v);
  void Bool(bool v);
  void Null();
  // A value already in JSON form (a number or literal) written as it is.
  void Raw(std::string_view text);

 private:
  void BeforeValue();
  void Open(char c);
  void Close(char c);
  void Newline();

  std::string& out_;
  std::string indent_;
  // Per open container: how many members or elements it holds so far.
  std::vector<int> counts_;
  bool after_key_ = false;
};

// Writes an encoded document, then "\n" as a write of its own, flushing
// after each; the stream's failure as an error.
Error WriteDocument(std::ostream& out, std::string_view text);

}  // namespace tarnwick::json
