#pragma once

// Private to platform/expr: the syntax tree, the parser and number helpers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/expr.h"

namespace tarnwick::expr::internal {

// Wide enough for every int64 and uint64 and their sums and products of
// interest, so mixed signedness needs no special cases.
__extension__ typedef __int128 Int128;

std::optional<int> CompareNumbers(const Value& a, const Value& b);
Int128 AsInt128(const Value& v);
Result<Value> FromInt128(Int128 x);

enum class Op {
  kLiteral,
  kName,
  kElement,  // # inside a predicate
  kPredicate,
  kMember,
  kIndex,
  kCall,
  kLen,
  kAll,
  kAny,
  kNone,
  kList,
  kNot,
  kNeg,
  kPlus,
  kAnd,
  kOr,
  kCond,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kIn,
  kNotIn,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
};

struct Node {
  Op op = Op::kLiteral;
  size_t pos = 0;     // byte offset of the node's place in the source
  Value literal;      // kLiteral
  std::string name;   // kName, kMember
  std::vector<Node> kids;
  // Whether the node or one below it calls a function, which may rebind
  // names: what an operand read from the environment must not see.
  bool calls = false;
  // kName: the name's place in its program's list of names.
  uint32_t slot = 0;
};

// A failure with its place, before it is put into the location form.
struct Failure {
  std::string message;
  size_t pos = 0;
};

// Parses a whole source text; on failure returns false and fills failure.
bool Parse(std::string_view source, Node& root, Failure& failure);

// "message (line:column)\n | line\n | ...^" for the byte offset pos.
std::string Locate(std::string_view source, size_t pos, std::string_view message);

const char* OpText(Op op);

}  // namespace tarnwick::expr::internal
