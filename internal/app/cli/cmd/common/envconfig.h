#pragma once

// The settings read from the environment, and the `env` command's table
// of them.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/envconfig/envconfig.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::common {

struct EnvConfig {
  std::string User;
  std::string Password;
  bool Disable_TLS = false;
  bool Disable_Auth = false;
  bool Insecure = false;
};

// The fields in reading and printing order, with their descriptions; the
// password carries the secret mark.
const std::vector<envconfig::Field<EnvConfig>>& EnvConfigFields();

// TARNWICK_ + the field name, upper-cased.
std::string createEnvConfigName(std::string_view field);

// Reads every field; a switch set to anything but a boolean word (the empty
// text included) fails the whole read with the settings reader's error.
Result<EnvConfig> GetEnvConfig();

// The `env` table: NAME, TYPE, ENV VALUE, ACTUAL VALUE, DESCRIPTION.
Error PrintEnvConfigValues(std::ostream& out);

}  // namespace tarnwick::cli::cmd::common
