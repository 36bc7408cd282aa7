#pragma once

// Policies nested as deep as a test asks, as a message and as a policy
// file, for the tests of the limits on nesting.

#include <string>

#include "iam.pb.h"

namespace tarnwick::api::v1::nesting {

// Levels count the messages below the outermost one: the policy (1), its
// condition (2), the condition's operator (3), an operand (4), and so on.

// Adds a policy whose deepest message lies `levels` (>= 2) below m.
template <typename Holder>
void AddNestedPolicy(Holder* m, int levels) {
  Condition* c = m->add_policies()->add_conditions();
  for (int level = 2; level < levels; level += 2) {
    Condition_Op* op = c->mutable_operator_();
    op->set_operator_("Not");
    if (level + 1 == levels) break;
    c = op->add_operands();
  }
}

// The policy file of one such policy.
inline std::string NestedPolicyFile(int levels) {
  std::string open, close;
  int level = 2;
  for (; level + 2 <= levels; level += 2) {
    open += R"({"operator": {"operator": "Not", "operands": [)";
    close += "]}}";
  }
  std::string inner = level == levels ? "{}" : R"({"operator": {"operator": "Not"}})";
  return R"({"policies": [{"conditions": [)" + open + inner + close + "]}]}";
}

// How deep the first policy's first condition tree goes, counted as above.
template <typename Holder>
int NestedDepth(const Holder& m) {
  int levels = 2;
  for (const Condition* c = &m.policies(0).conditions(0); c->has_operator_(); levels += 2) {
    if (c->operator_().operands().empty()) return levels + 1;
    c = &c->operator_().operands(0);
  }
  return levels;
}

}  // namespace tarnwick::api::v1::nesting
