#pragma once

// A JSON text read into nlohmann's tree by the strict reader of read.h, for
// readers that look a value up by its keys: objects keep the last value of
// a key given twice; numbers are whole (int64 or uint64) when written
// without fraction or exponent and within 64 bits, else the nearest double,
// infinite past its range.

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/read.h"

namespace tarnwick::json {

// *out holds the value when the result has no error.
ReadResult ReadTree(std::string_view text, nlohmann::json* out, const ReadOptions& options = {});

}  // namespace tarnwick::json
