#pragma once

// key=value arguments of the commands.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::cli::cmd::common {

using TagMap = std::map<std::string, std::string>;
using DeviceMap = std::map<std::string, uint32_t>;

// "key=value" items, split at every "=" into exactly two parts; a later key
// replaces an earlier one.
Result<TagMap> ParseTagsSlice(const std::vector<std::string>& items);
// "key=count" items, split at the first "="; the count is a decimal number
// from 0 to 4294967295.
Result<DeviceMap> ParseDevicesSlice(const std::vector<std::string>& items);

}  // namespace tarnwick::cli::cmd::common
