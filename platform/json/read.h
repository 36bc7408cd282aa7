#pragma once

// Reading JSON text from outside, strictly and in one pass: one value with
// white space (space, tab, line feed, carriage return) around it and a
// UTF-8 byte-order mark passed over at the start; strings of UTF-8 without
// raw control characters, with the escapes JSON has and surrogates only in
// pairs; numbers by JSON's grammar, of any size. A NUL byte is no white
// space, and anything after the value is an error (unless only the first
// value is asked for). The reader does not recurse and keeps one byte per
// open container, so any text costs time and memory in proportion to its
// size.
//
// What is read is told to an Events handler, value by value. A handler that
// refuses what it is told (returns false) is told nothing more, but the
// text is still read to its end: a syntax error anywhere wins over the
// handler's refusal, so that a text that is not JSON is always reported as
// such, and a handler's shape errors are only ever about JSON.
//
//   struct Names : json::Events { bool Key(std::string_view k) override { ...; SkipValue(); return true; } };
//   Names names;
//   if (auto r = json::Read(text, &names); r.error) return r.error;   // "parse error at line 1, column 9: ..."

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace tarnwick::json {

// How deep readers of stored and received JSON let containers nest.
inline constexpr size_t kMaxDepth = 512;

class Events {
 public:
  virtual ~Events() = default;
  virtual bool BeginObject() { return true; }
  // An object member's key, unescaped.
  virtual bool Key(std::string_view) { return true; }
  virtual bool EndObject() { return true; }
  virtual bool BeginArray() { return true; }
  virtual bool EndArray() { return true; }
  // Unescaped; valid until the next event.
  virtual bool String(std::string_view) { return true; }
  // As written, by JSON's grammar (see ToInt64 and the others below).
  virtual bool Number(std::string_view) { return true; }
  virtual bool Bool(bool) { return true; }
  virtual bool Null() { return true; }

 protected:
  // Called from Key: the member's value is passed over, its syntax and
  // nesting checked, and nothing of it told.
  void SkipValue() { skip_ = true; }
  // Where the reader stands while it tells an event: the offset of a
  // bracket, of a string's closing quote, of a literal's last letter, or of
  // the byte that ended a number (its last digit at the end of the text).
  size_t Offset() const { return offset_; }

 private:
  friend class Reader;
  bool skip_ = false;
  size_t offset_ = 0;
};

struct ReadOptions {
  // Containers nested deeper are refused once the text is known to be
  // JSON; nothing is told from there on.
  size_t max_depth = kMaxDepth;
  // Read the first value only; what follows it is not looked at.
  bool first_value = false;
};

struct ReadResult {
  // A syntax error, "parse error at line L, column C: REASON", or nesting
  // past the bound, "JSON nested deeper than N levels at line L, column C".
  // None for JSON, also when the handler refused it: it keeps its own error.
  Error error;
  // The syntax error is the text ending inside the value.
  bool cut = false;
  // Just past the value.
  size_t end = 0;
};

// events may be nullptr, to check the text only.
ReadResult Read(std::string_view text, Events* events, const ReadOptions& options = {});

// "line L, column C" of the byte at offset, both from 1, columns in bytes.
std::string Position(std::string_view text, size_t offset);

// A number as the reader tells it, as an integer: none when it is written
// with a fraction or an exponent or does not fit.
std::optional<int64_t> ToInt64(std::string_view number);
std::optional<uint64_t> ToUint64(std::string_view number);
// The nearest double: infinite past the range, zero below it.
double ToDouble(std::string_view number);

// The grammar's pieces, for a reader that walks the text itself (the
// one-pass check of stored definitions). Each reads one piece at p and
// moves p past it; at a fault it returns false with p on the byte at fault
// and the reason kept for Why().
class Lexer {
 public:
  explicit Lexer(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  const char* p() const { return p_; }
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  bool AtEnd() const { return p_ == end_; }
  // The byte at p; only when not AtEnd.
  char Peek() const { return *p_; }
  void Advance() { ++p_; }

  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool Eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // true, false or null, whole.
  bool Literal(std::string_view word);
  // p on the opening quote: moves past the closing one. raw gets the bytes
  // between the quotes and escaped whether any escape is among them.
  bool String(std::string_view* raw, bool* escaped);
  struct Number {
    std::string_view text;
    bool negative = false;
    bool whole = true;      // no fraction, no exponent
    bool overflow = false;  // more than 64 bits of magnitude
    uint64_t magnitude = 0;
  };
  bool ReadNumber(Number* n);

  // Why the last piece failed; the text has ended when AtEnd.
  const std::string& Why() const { return why_; }
  // At p: "unexpected ", what stands there, and the context.
  bool Unexpected(std::string_view expecting);

 private:
  bool Fault(std::string why);
  bool Escape();
  bool Hex4(uint32_t* out);
  void SkipPlain();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string why_;
};

// The text of a string that String read with escapes (raw as it gave it).
void Unescape(std::string_view raw, std::string* out);

}  // namespace tarnwick::json
