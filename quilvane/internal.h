#pragma once

// Private to quilvane and its tests.

#include <cstdint>

namespace tarnwick::quilvane::internal {

// How many times this process has compiled a rule program, failures
// included.
uint64_t CompiledPrograms();

}  // namespace tarnwick::quilvane::internal
