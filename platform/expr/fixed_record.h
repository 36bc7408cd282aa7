#pragma once

// A record with fixed members, standing in for a message where a test or a
// fuzz target needs one without the schema.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expr/expr.h"

namespace tarnwick::expr {

class FixedRecord : public Record {
 public:
  FixedRecord(std::string type, std::vector<std::pair<std::string, Value>> members)
      : type_(std::move(type)), members_(std::move(members)) {}
  std::string TypeName() const override { return type_; }
  std::optional<Value> Member(std::string_view name) const override {
    for (const auto& [n, v] : members_) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  std::string String() const override {
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) out += " ";
      out += members_[i].second.String();
    }
    return out + "}";
  }

 private:
  std::string type_;
  std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace tarnwick::expr
