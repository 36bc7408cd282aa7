/*
 * Turns lists of key=value arguments into maps. The first bad item ends the parse with an error
 * that quotes it, and no partial map is returned.
 */
#include "internal/app/cli/cmd/common/kv.h"

#include "platform/fmt/fmt.h"

namespace tarnwick::cli::cmd::common {

Result<TagMap> ParseTagsSlice(const std::vector<std::string>& items) {
  TagMap tags;
  for (const auto& item : items) {
    auto eq = item.find('=');
    if (eq == std::string::npos || item.find('=', eq + 1) != std::string::npos) {
      return Error(fmt::Sprintf("improper tag value %s, should be of format 'key=value'", item));
    }
    tags[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return tags;
}

Result<DeviceMap> ParseDevicesSlice(const std::vector<std::string>& items) {
  DeviceMap devices;
  for (const auto& item : items) {
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      // The item is wrapped in a list so that it prints in brackets, as in "improper device
      // [gpu]".
      return Error(fmt::Sprintf("improper device %s, should be of format 'key=value'", std::vector<std::string>{item}));
    }
    const std::string value = item.substr(eq + 1);
    std::string reason;
    uint64_t n = 0;
    if (value.empty()) reason = "invalid syntax";
    for (char c : value) {
      if (c < '0' || c > '9') {
        reason = "invalid syntax";
        break;
      }
      if (n <= 0xFFFFFFFFu) n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // A syntax error takes precedence over the range: "4294967296x" is reported as invalid syntax,
    // "4294967296" as out of range.
    if (reason.empty() && n > 0xFFFFFFFFu) reason = "value out of range";
    if (!reason.empty()) {
      return Error(fmt::Sprintf("%s value is not a valid integer: %s", value,
                                fmt::Sprintf("parsing %q: %s", value, reason)));
    }
    devices[item.substr(0, eq)] = static_cast<uint32_t>(n);
  }
  return devices;
}

}  // namespace tarnwick::cli::cmd::common
