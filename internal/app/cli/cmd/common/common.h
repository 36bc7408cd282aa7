#pragma once

// Helpers every command group shares, so that argument checks, the JSON and
// colour switches, JSON output and key=value arguments behave the same
// everywhere.
//
//   Error action(cli::CommandLine& ctx) {
//     if (auto err = common::VerifyArgRange(ctx, 1, 2); err) return err;
//     ...
//     if (common::IsJSONFlagSet(ctx)) return common::WriteJSON(std::cout, reply);
//   }

#include "internal/app/cli/cmd/common/args.h"
#include "internal/app/cli/cmd/common/flags.h"
#include "internal/app/cli/cmd/common/json_output.h"
#include "internal/app/cli/cmd/common/kv.h"
#include "internal/app/cli/cmd/common/logger.h"
#include "platform/error/job_error.h"

namespace tarnwick::cli::cmd::common {

// The marked error type of the commands; it lives in the error layer so
// that the packages below the commands can use it too.
using JobError = ::tarnwick::JobError;

}  // namespace tarnwick::cli::cmd::common
