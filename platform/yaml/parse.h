#pragma once

// YAML text to a tree of nodes, with yaml-cpp as the parser. Only the first
// document of a text is read. Plain scalars are resolved by the YAML 1.2
// core schema (null, bool, int, float, else text); a quoted or block scalar
// is always text.
//
// Bad input fails instead of crashing or stalling: texts over Limits::
// max_bytes, texts that are not UTF-8 or hold control characters, and
// collections nested deeper than Limits::max_depth are refused before or
// while parsing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::yaml {

// A text with no document at all (empty, blank or only comments).
const Error& ErrEOF();

struct Limits {
  size_t max_bytes = 64u << 20;
  // Collections inside collections; a workflow document needs about ten.
  int max_depth = 100;
};

// The error of a text over limits.max_bytes, for readers that stop early.
Error ErrTooLarge(const Limits& limits);

enum class Kind : uint8_t { kScalar, kSequence, kMapping, kAlias };

// The resolved tag of a node.
enum class Tag : uint8_t { kNull, kBool, kInt, kFloat, kStr, kBinary, kSeq, kMap, kOther };

// Nodes and their texts live in the Document that made them.
struct Node {
  Kind kind = Kind::kScalar;
  Tag tag = Tag::kNull;
  int line = 0;  // from 1
  int column = 0;  // from 1
  // The scalar's text as written (after unquoting and folding).
  std::string_view value;
  // A tag given in the text that is none of the core ones, as written.
  std::string_view other_tag;
  // A sequence's items; a mapping's keys and values, alternating.
  std::span<const Node* const> children;
  // An alias's anchored node, and the anchor's name.
  const Node* target = nullptr;
  std::string_view anchor;

  // The node an alias stands for (the node itself otherwise).
  const Node* Resolved() const { return kind == Kind::kAlias ? target : this; }
  // "!!str", "!!int", "!!seq", ... or the tag as written.
  std::string ShortTag() const;
};

class Document {
 public:
  Document() = default;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const Node* root() const { return root_; }
  // How many nodes the text holds (aliases count once).
  size_t size() const { return count_; }

 private:
  friend class Builder;
  // Blocks of nodes, texts and child lists, all trivially destructible, so
  // a large document goes in one pass over its blocks.
  void* Allocate(size_t bytes, size_t align);
  std::string_view Store(std::string_view text);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t count_ = 0;
  const Node* root_ = nullptr;
};

// Parses the first document of text. Fails with ErrEOF when there is none,
// with "yaml: line N: ..." for a syntax error.
Result<Document> Parse(std::string_view text, const Limits& limits = {});

// The tag a plain scalar resolves to under the core schema.
Tag ResolvePlain(std::string_view s);

}  // namespace tarnwick::yaml
