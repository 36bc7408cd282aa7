#pragma once

// The standard logger: dated lines on standard error.

#include <ctime>
#include <string>
#include <string_view>

namespace tarnwick::cli::cmd::common {

// Points the process-wide logger at standard error; main() calls it at
// start-up.
void InitLogger();
// One entry: "YYYY/MM/DD HH:MM:SS " in local time, the message, and a
// newline unless the message ends with one; written at once.
void Log(std::string_view message);
// The prefix of an entry made at t.
std::string LogPrefix(std::time_t t);

}  // namespace tarnwick::cli::cmd::common
