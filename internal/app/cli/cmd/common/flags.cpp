/*
 * Builds the flags that several command groups share; IsJSONFlagSet and ShouldPrintColor look up
 * "json" and "color" by these names, so both sides must change together.
 */
#include "internal/app/cli/cmd/common/flags.h"

namespace tarnwick::cli::cmd::common {

Flag GetJSONOutputFlag() { return Flag::Bool("json", "output in json"); }

Flag GetColorOutputFlag() {
  return Flag::String("color", "color output [auto, yes, no]").Env("TARNWICK_COLOR").DefaultText("auto");
}

Flag GetRealmFlag() { return Flag::String("realm", "what realm to use (for cross-realm calls)"); }

Flag GetAccountFlag() { return Flag::String("account", "what account to use (for cross-realm calls)"); }

}  // namespace tarnwick::cli::cmd::common
