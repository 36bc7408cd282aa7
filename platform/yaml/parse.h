#pragma once

// YAML text to a tree of nodes, built in one pass over the events of
// libyaml's parser. Only the first document of a text is read. Plain scalars are resolved by the YAML 1.2
// core schema (null, bool, int, float, else text); a quoted or block scalar
// is always text.
//
// A byte-order mark at the start of the text is passed over, so the text
// reads as it does without it. Bad input fails instead of crashing or
// stalling: texts over Limits::max_bytes, texts that are not UTF-8 (UTF-16
// and UTF-32 named as such) or hold control characters or a byte-order
// mark at the start of a later line, and collections nested deeper than
// Limits::max_depth are refused before or while parsing.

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
  // What aliases may add when a document is read: node visits beyond ten
  // for each node of the text, and scalar text beyond ten times the text.
  size_t alias_visits = 1000000;
  size_t alias_bytes = 64u << 20;
};

enum class Kind : uint8_t { kScalar, kSequence, kMapping, kAlias };

// The resolved tag of a node.
enum class Tag : uint8_t { kNull, kBool, kInt, kFloat, kStr, kBinary, kSeq, kMap, kOther };

// Nodes and their texts live in the Document that made them. A node is
// small (a large document holds millions): what only a few carry, an
// anchor or a tag of their own, sits in the Document just before them.
class Node {
 public:
  Kind kind = Kind::kScalar;
  Tag tag = Tag::kNull;

 private:
  // Here, where it takes no room of its own.
  bool hasExtra_ = false;

 public:
  int line = 0;  // from 1
  int column = 0;  // from 1

  // The scalar's text as written (after unquoting and folding).
  std::string_view value() const {
    return kind == Kind::kScalar ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view();
  }
  // A sequence's items; a mapping's keys and values, alternating.
  std::span<const Node* const> children() const {
    if (kind != Kind::kSequence && kind != Kind::kMapping) return {};
    return {static_cast<const Node* const*>(data_), size_};
  }
  // An alias's anchored node.
  const Node* target() const { return kind == Kind::kAlias ? static_cast<const Node*>(data_) : nullptr; }
  // The anchor's name, on an anchored node and on its aliases.
  std::string_view anchor() const { return extra() != nullptr ? extra()->anchor : std::string_view(); }
  // A tag given in the text that is none of the core ones, as written.
  std::string_view other_tag() const { return extra() != nullptr ? extra()->other_tag : std::string_view(); }

  // The node an alias stands for (the node itself otherwise).
  const Node* Resolved() const { return kind == Kind::kAlias ? target() : this; }
  // "!!str", "!!int", "!!seq", ... or the tag as written.
  std::string ShortTag() const;

 private:
  friend class Builder;
  struct Extra {
    std::string_view anchor;
    std::string_view other_tag;
  };
  const Extra* extra() const {
    return hasExtra_ ? reinterpret_cast<const Extra*>(reinterpret_cast<const char*>(this) - sizeof(Extra)) : nullptr;
  }

  // Value bytes or children: their count.
  uint32_t size_ = 0;
  // The value's bytes, the children's list or the alias's target.
  const void* data_ = nullptr;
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
  // How long the text was.
  size_t text_bytes() const { return text_bytes_; }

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
  size_t text_bytes_ = 0;
  const Node* root_ = nullptr;
};

// "yaml: document larger than N bytes", N being limits.max_bytes: the
// failure for a text over the limit, also for readers that stop reading it
// there.
Error TooLarge(const Limits& limits);

// Parses the first document of text. Fails with ErrEOF when there is none,
// with "yaml: line N: PROBLEM" for a syntax error: libyaml's problem, at
// the line where it found it, or where the construct began that the end
// of the text left open.
Result<Document> Parse(std::string_view text, const Limits& limits = {});

// The tag a plain scalar resolves to under the core schema.
Tag ResolvePlain(std::string_view s);

}  // namespace tarnwick::yaml
