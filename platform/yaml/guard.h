#pragma once

// For readers that walk a Document's nodes: the bounds every reader keeps
// on what aliases and nesting make of a text, and the form of its report.

#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/yaml/parse.h"

namespace tarnwick::yaml {

class Guard {
 public:
  Guard(const Document& doc, const Limits& limits)
      : budget_(limits.alias_visits + 10 * doc.size()),
        byteBudget_(limits.alias_bytes + 10 * doc.text_bytes()),
        maxDepth_(limits.max_depth) {}

  // Follows an alias and counts the visit; nullptr once reading must stop.
  const Node* Enter(const Node* n) {
    if (fatal_) return nullptr;
    const Node* r = n->Resolved();
    // Aliases let a small text stand for a huge tree: stop well before it
    // costs much more than reading the text itself. Text counts as well,
    // since one long scalar repeated through nested lists takes few visits.
    bytes_ += r->value().size();
    if (++visits_ > budget_ || bytes_ > byteBudget_) {
      fatal_ = Error("yaml: document contains excessive aliasing");
      return nullptr;
    }
    return r;
  }

  // Around entering a collection; false (and reading stops) past the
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
  size_t byteBudget_;
  size_t visits_ = 0;
  size_t bytes_ = 0;
  int maxDepth_;
  int depth_ = 0;
  Error fatal_;
};

// The values that did not fit ("line N: ..."), under "yaml: unmarshal
// errors:" one per line; none when all fitted.
Error UnmarshalErrors(const std::vector<std::string>& failures);
// The outcome of a reading: the guard's failure, else the above.
Error UnmarshalErrors(const Guard& guard, const std::vector<std::string>& failures);

}  // namespace tarnwick::yaml
