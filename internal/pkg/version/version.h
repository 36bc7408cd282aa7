#pragma once

#include <string>

namespace tarnwick::version {

// The client's version text, fixed when the program is built from
// `git describe --tags --long --always`, e.g. "v1.2.6-26-g4b230b7f".
const std::string& Version();

}  // namespace tarnwick::version
