#pragma once

// Small input helpers shared by the commands.

#include <string>

#include "platform/error/error.h"
#include "platform/file/file.h"

namespace tarnwick::iofunc {

// The whole file, byte for byte, within the default bound of the platform
// reader. Fails as "open PATH: reason" or "read PATH: reason".
inline Result<std::string> ReadFile(const std::string& path) { return file::ReadFile(path); }

}  // namespace tarnwick::iofunc
