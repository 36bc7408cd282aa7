#pragma once

// Byte sizes as people write them in workflow documents: "512", "4k",
// "4KiB", "1.5 GB", "2gi". Units are powers of 1024 whatever the spelling.

#include <cstdint>
#include <map>
#include <string_view>

#include "platform/error/error.h"

namespace tarnwick::units {

// Unit letter (lower case) to multiplier.
using unitMap = std::map<char, uint64_t>;

// k, m, g, t, p as powers of 1024.
const unitMap& binaryMap();

// The byte count of text, read with the table. Fails with
// "invalid size: '<text>'" when the text is not a size.
Result<uint64_t> parseSize(std::string_view text, const unitMap& units);

// parseSize with binaryMap.
Result<uint64_t> RAMInBytes(std::string_view text);

}  // namespace tarnwick::units
