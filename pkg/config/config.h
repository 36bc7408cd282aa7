#pragma once

// The process-wide settings store of the server side, with its defaults.
// The client sets the defaults at start-up and reads none of them.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::config {

// A later default for a key replaces the earlier one.
void SetDefault(std::string_view key, std::string_view value);
// The value of a key, if it has one.
std::optional<std::string> Get(std::string_view key);
// Every key and its value.
std::map<std::string, std::string> All();

// Start-up: the server's listening defaults. Later calls do nothing.
void Init();

}  // namespace tarnwick::config
