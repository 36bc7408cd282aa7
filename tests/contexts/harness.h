#pragma once

// What the tests of this directory share: the error line of the frame and
// a look into the saved contexts file.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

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

// The saved file as YAML (null when there is none).
inline YAML::Node Saved(const Sandbox& box) {
  const std::string text = Sandbox::ReadFile(box.ConfigFile());
  if (text.empty()) return YAML::Node();
  return YAML::Load(text);
}

// The saved context of that name; an undefined node (false) when there is
// none.
inline YAML::Node SavedContext(const Sandbox& box, const std::string& name) {
  YAML::Node cfg = Saved(box);
  if (cfg.IsMap() && cfg["contexts"].IsSequence()) {
    for (const auto& c : cfg["contexts"]) {
      if (c["name"].as<std::string>() == name) return c;
    }
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

}  // namespace tarnwick::contexts_test
