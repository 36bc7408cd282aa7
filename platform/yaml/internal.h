#pragma once

// What the decoders share.

#include <cstdint>
#include <memory>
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

// "!!str", "!!int", ... or the other tag as written.
std::string ShortTag(Tag tag, std::string_view other);

// A number read from a scalar of the int or float tag. A whole number is an
// int within 64 bits, held as sign and magnitude (no sign on zero); every
// number also has its value as a double.
struct Number {
  bool whole = false;
  bool neg = false;
  uint64_t mag = 0;
  double d = 0;
  bool decimal = true;  // an int written in base 10
};

// What becomes of a number past what it can be held in: the strict
// document reader refuses it, the value reader takes the nearest float
// (infinity, or zero for a float too small), for an int only when it is
// written in base 10.
enum class OutOfRange { kFail, kNearest };

// The number of an int or float scalar (0x and 0o bases, .inf, .nan); none
// for any other tag or a text that is no such number.
std::optional<Number> ReadNumber(Tag tag, std::string_view s, OutOfRange rule);

// One step through a document as a streaming reader takes it: a node (for
// a collection, its start), or the end of the collection last opened.
struct Step {
  enum Type : uint8_t { kScalar, kSequence, kMapping, kEnd };
  Type type = kEnd;
  Tag tag = Tag::kNull;
  // The node's line; for an alias, that of the node it names.
  int line = 0;
  // Where the node stands in the text: for an alias, the alias's line.
  int written_line = 0;
  // A scalar's text and an other tag: valid until the next step.
  std::string_view value;
  std::string_view other_tag;

  bool IsNull() const { return type == kScalar && tag == Tag::kNull; }
  bool IsCollection() const { return type == kSequence || type == kMapping; }
};

// "line N: cannot unmarshal TAG `value` into T", the value only for a
// scalar.
std::string CannotUnmarshalText(int line, const std::string& tag, bool scalar, std::string_view value,
                                const std::string& into);
// The same for a step.
std::string CannotUnmarshal(const Step& s, const std::string& into);

// Reads a document step by step in one pass over the parser's events,
// keeping only what anchors name, so that aliases can be read again as if
// written out in their place. Steps through aliases count against the
// limits on what aliases may add, and the text's nesting against its
// limit; past either, or at a syntax error, reading stops: every later step
// is an end, and error() tells why.
class Cursor {
 public:
  // Over the text, which must stay alive and unchanged.
  Cursor(std::string_view text, const Limits& limits);
  // Over a document already read.
  Cursor(const Document& doc, const Limits& limits);
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // The first document's root; nullptr when there is none (error() is
  // then ErrEOF) or reading failed. Steps are the cursor's own: each call
  // overwrites the one before.
  const Step* Start();
  // The next step.
  const Step& Next();
  // Right after a step that opened a collection: passes over the rest of
  // it, aliases inside unread.
  void Skip(const Step& opened);
  // Reads on to the end of the document, which may still hold a syntax
  // error.
  void Finish();
  const Error& error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::yaml::internal
