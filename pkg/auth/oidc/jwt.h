#pragma once

// Reading the claims of a JSON Web Token without checking its signature:
// the client only needs to know whom the token names, the cluster checks it.

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.h"

namespace tarnwick::auth::oidc {

// The claims object of a compact JWS (header.claims.signature, each part
// base64url with or without padding). The header must be a JSON object too.
Result<nlohmann::json> ParseUnverifiedClaims(std::string_view token);

}  // namespace tarnwick::auth::oidc
