#pragma once

// The language's built-in functions (and, or, call, html, index, slice, js,
// len, not, print, printf, println, urlquery, eq, ge, gt, le, lt, ne), for
// the executor.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/gotemplate/value.h"

namespace tarnwick::gotemplate::builtin {

// How the executor prepares an argument: None leaves a value as it is
// (pipelines), Reflect passes it unchecked as Go's reflect.Value
// parameters take it, the others check the type.
// The first five stand for the ArgType of the same name.
enum class ParamType { Any, String, Int, Float, Bool, Reflect, None };

std::string ParamTypeName(ParamType t);
inline ParamType FromArgType(ArgType t) { return static_cast<ParamType>(t); }

using Args = std::span<const Value>;

// What one call may spend. Texts and lists a function makes count against
// `room` (bytes); one that would pass it sets `overflow` and makes nothing.
// Work that grows with the size of the arguments (comparing or copying
// long texts and lists) is added to `cost`, in executor steps.
struct Budget {
  size_t room = 0;
  uint64_t cost = 0;
  size_t made = 0;
  bool overflow = false;
};

struct Builtin {
  std::vector<ParamType> params;
  // The last parameter takes any number of arguments.
  bool variadic = false;
  // nullptr for and and or, which the executor evaluates lazily.
  Result<Value> (*call)(Budget& budget, Args args) = nullptr;
};

// The built-in of that name, or nullptr.
const Builtin* Find(std::string_view name);

}  // namespace tarnwick::gotemplate::builtin
