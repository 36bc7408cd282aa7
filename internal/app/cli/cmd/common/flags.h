#pragma once

// The flags several command groups share.

#include "platform/cli/cli.h"

namespace tarnwick::cli::cmd::common {

// A new flag object per call.
Flag GetJSONOutputFlag();   // switch json
Flag GetColorOutputFlag();  // text color, TARNWICK_COLOR, shown default "auto"
Flag GetRealmFlag();        // text realm
Flag GetAccountFlag();      // text account

}  // namespace tarnwick::cli::cmd::common
