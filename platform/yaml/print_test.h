#pragma once

// For the tests of values: gtest shows a value in its YAML form.

#include <ostream>

#include "platform/yaml/write.h"

namespace tarnwick::yaml {

inline void PrintTo(const Value& v, std::ostream* os) { *os << Marshal(v); }

}  // namespace tarnwick::yaml
