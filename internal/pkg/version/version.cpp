/*
 * Turns the version constant set at build time into a string, once.
 */
#include "internal/pkg/version/version.h"

namespace tarnwick::build {
// Without extern, a const at namespace scope would be private to this file.
extern const char* const kVersion;
}

namespace tarnwick::version {

const std::string& Version() {
  static const std::string v = tarnwick::build::kVersion;
  return v;
}

}  // namespace tarnwick::version
