#pragma once

// What both decoders share: the guard against alias expansion and nesting.

#include <string>

#include "platform/error/error.h"
#include "platform/yaml/parse.h"

namespace tarnwick::yaml::internal {

class Guard {
 public:
  Guard(const Document& doc, const Limits& limits) : budget_(1000000 + 10 * doc.size()), maxDepth_(limits.max_depth) {}

  // Follows an alias and counts the visit; nullptr once decoding stopped.
  const Node* Enter(const Node* n) {
    if (fatal_) return nullptr;
    // Aliases let a small text stand for a huge tree: stop well before it
    // costs much more than reading the text itself.
    if (++visits_ > budget_) {
      fatal_ = Error("yaml: document contains excessive aliasing");
      return nullptr;
    }
    return n->Resolved();
  }

  // Around entering a collection; false (and decoding stops) past the
  // depth limit, which aliases can reach from a text within it.
  bool Descend() {
    if (++depth_ <= maxDepth_) return true;
    if (!fatal_) fatal_ = Error("yaml: nesting deeper than " + std::to_string(maxDepth_) + " levels");
    --depth_;
    return false;
  }
  void Ascend() { --depth_; }

  const Error& fatal() const { return fatal_; }

 private:
  size_t budget_;
  size_t visits_ = 0;
  int maxDepth_;
  int depth_ = 0;
  Error fatal_;
};

inline bool IsNull(const Node* n) { return n->kind == Kind::kScalar && n->tag == Tag::kNull; }

}  // namespace tarnwick::yaml::internal
