#pragma once

// Per-call credentials: the bearer token sent with every remote call.

#include <map>
#include <string>
#include <string_view>

namespace tarnwick::auth {

struct Credentials {
  std::string Token;

  // {"authorization": "bearer " + Token}, for every call on the connection.
  // The call's addresses are not looked at.
  std::map<std::string, std::string> GetRequestMetadata(std::string_view service_url = {},
                                                        std::string_view method = {}) const;

  // False: the connection layer decides where a token may travel without
  // transport security.
  bool RequireTransportSecurity() const { return false; }
};

}  // namespace tarnwick::auth
