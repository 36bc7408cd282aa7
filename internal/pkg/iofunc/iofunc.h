#pragma once

// Small input helpers shared by the commands.

#include <string>

#include "platform/error/error.h"

namespace tarnwick::iofunc {

// The whole file, byte for byte. Fails as "open PATH: reason" or
// "read PATH: reason", the reason in lower case.
Result<std::string> ReadFile(const std::string& path);

}  // namespace tarnwick::iofunc
