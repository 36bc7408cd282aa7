#pragma once

// What the tests of this directory share: the error line of the frame and
// a look into the saved contexts file.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/yaml/parse.h"
#include "tests/support/process.h"

namespace tarnwick::contexts_test {

using testing::RunOptions;
using testing::RunResult;
using testing::Sandbox;

// The frame's line for a failed command.
inline std::string ErrorLine(const std::string& message) {
  return std::string(TARNWICK_BINARY) + ": " + message + "\n";
}

inline void ExpectFailure(const RunResult& r, const std::string& out) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, out);
}

inline void ExpectSuccess(const RunResult& r, const std::string& out) {
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, out);
}

// A node of the saved file, read as the program reads it; scalars as the
// text written. An absent one (a missing key or item) tests false.
class SavedNode {
 public:
  SavedNode() = default;
  SavedNode(std::shared_ptr<const yaml::Document> doc, const yaml::Node* node)
      : doc_(std::move(doc)), node_(node != nullptr ? node->Resolved() : nullptr) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool IsNull() const { return node_ != nullptr && node_->kind == yaml::Kind::kScalar && node_->tag == yaml::Tag::kNull; }
  bool IsMap() const { return node_ != nullptr && node_->kind == yaml::Kind::kMapping; }
  bool IsSequence() const { return node_ != nullptr && node_->kind == yaml::Kind::kSequence; }
  // Items of a list, members of a mapping.
  size_t size() const {
    if (IsSequence()) return node_->children().size();
    if (IsMap()) return node_->children().size() / 2;
    return 0;
  }

  SavedNode operator[](const std::string& key) const {
    if (!IsMap()) return {};
    const auto kids = node_->children();
    for (size_t i = 0; i + 1 < kids.size(); i += 2) {
      if (kids[i]->Resolved()->value() == key) return {doc_, kids[i + 1]};
    }
    return {};
  }
  SavedNode operator[](size_t index) const {
    if (!IsSequence() || index >= node_->children().size()) return {};
    return {doc_, node_->children()[index]};
  }
  SavedNode operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }

  template <typename T>
  T as() const;

 private:
  std::shared_ptr<const yaml::Document> doc_;
  const yaml::Node* node_ = nullptr;
};

template <>
inline std::string SavedNode::as<std::string>() const {
  EXPECT_TRUE(node_ != nullptr && node_->kind == yaml::Kind::kScalar) << "not a saved text";
  return node_ != nullptr ? std::string(node_->value()) : std::string();
}

// The saved file (absent when there is none, or it does not parse).
inline SavedNode Saved(const Sandbox& box) {
  const std::string text = Sandbox::ReadFile(box.ConfigFile());
  auto doc = yaml::Parse(text);
  if (!doc.ok()) return {};
  auto shared = std::make_shared<const yaml::Document>(std::move(*doc));
  return {shared, shared->root()};
}

// The saved context of that name; absent when there is none.
inline SavedNode SavedContext(const Sandbox& box, const std::string& name) {
  SavedNode contexts = Saved(box)["contexts"];
  for (size_t i = 0; i < contexts.size(); ++i) {
    if (contexts[i]["name"].as<std::string>() == name) return contexts[i];
  }
  return {};
}

}  // namespace tarnwick::contexts_test
