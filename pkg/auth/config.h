#pragma once

// The auth settings a context keeps: the OIDC client used to log in and the
// token obtained.

#include <optional>
#include <string>

#include "pkg/auth/credentials.h"

namespace tarnwick::auth {

// Hand-written replacements of the two values beside them in Config; a
// non-empty one wins.
struct Overrides {
  std::string OIDCClientID;
  std::string OIDCWellKnownEndpoint;
};

struct Config {
  std::string OIDCClientID;
  std::string OIDCWellKnownEndpoint;
  std::optional<auth::Overrides> Overrides;
  std::optional<auth::Credentials> Credentials;
};

}  // namespace tarnwick::auth
