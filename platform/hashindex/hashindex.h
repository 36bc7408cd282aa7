#pragma once

// An open table of positions by hash, for finding keys that are held
// elsewhere (in a list, by position): a lookup probes one flat array and
// compares only the keys whose hash matches. A large table costs no node
// and no allocation per key, and few cache misses per lookup.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tarnwick::hashindex {

// The hash that text keys are filed under.
inline size_t TextHash(std::string_view s) { return std::hash<std::string_view>()(s); }

class Index {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The position of an equal key (same hash, and eq(position) true), or
  // kNone.
  template <typename Eq>
  uint32_t Find(size_t hash, Eq&& eq) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (s.pos == kNone) return kNone;
      if (s.hash == hash && eq(s.pos)) return s.pos;
    }
  }

  // Adds a position under the hash of its key, which is not in the table
  // yet.
  void Add(size_t hash, uint32_t pos) {
    // At most half full, so that probes stay short.
    if ((count_ + 1) * 2 > slots_.size()) Resize(slots_.empty() ? 64 : slots_.size() * 2);
    Place(hash, pos);
    ++count_;
  }

  // Room for n positions without growing.
  void Reserve(size_t n) {
    size_t size = slots_.empty() ? 64 : slots_.size();
    while (n * 2 > size) size *= 2;
    if (size > slots_.size()) Resize(size);
  }

  size_t size() const { return count_; }

 private:
  struct Slot {
    size_t hash = 0;
    uint32_t pos = kNone;
  };

  void Place(size_t hash, uint32_t pos) {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].pos != kNone) at = (at + 1) & mask;
    slots_[at] = Slot{hash, pos};
  }

  // size is a power of two.
  void Resize(size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.pos != kNone) Place(s.hash, s.pos);
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace tarnwick::hashindex
