#pragma once

// The argument checks and the JSON and colour switches of the commands.

#include <cstddef>

#include "platform/cli/cli.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::common {

// ---- argument checks: call them first in an action ----
//
// Each first refuses a positional word of the command's own level that
// begins with "-" ("flags should be specified before arguments", no help).

// Exactly n words; otherwise the command's help, then the error.
Error VerifyArg(const CommandLine& ctx, int n);
// At least min words; otherwise the command's help, then the error.
Error VerifyMinArgs(const CommandLine& ctx, int min);
// min to max words (max -1: no maximum); too few: help and error; too many:
// "too many arguments" without help.
Error VerifyArgRange(const CommandLine& ctx, int min, int max);

// Exactly n words, else the command's help and the end of the process with
// status 1, without an error line and without the "-" check above (the
// provisioning commands' check).
void DemandArgs(const CommandLine& ctx, std::size_t n);

// ---- switches ----

// JSON output: the `json` flag given on the command line at any level from
// the command up to the root (whatever its value), or the exact word
// "--json" among the positional words of any of those levels.
bool IsJSONFlagSet(const CommandLine& ctx);

// The colour rule: the `color` value seen nearest the root among the
// command's levels (command line, else TARNWICK_COLOR, else nothing), "auto"
// when none; "auto" means standard output is a character device, "yes" and
// "true" (exactly) mean on, anything else off.
bool ShouldPrintColor(const CommandLine& ctx);

}  // namespace tarnwick::cli::cmd::common
