#pragma once

// Registries of the access-control package: a set of names and a list of
// texts per name. The client creates them empty and never reads them.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnwick::iam::identifiers {

// A set of names, safe for concurrent use.
class Set {
 public:
  Set() = default;
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_set<std::string> names_;
};

// Name -> list of texts, every access under a reader-writer lock.
class PropertyList {
 public:
  PropertyList() = default;
  PropertyList(const PropertyList&) = delete;
  PropertyList& operator=(const PropertyList&) = delete;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::vector<std::string>> props_;
};

}  // namespace tarnwick::iam::identifiers
