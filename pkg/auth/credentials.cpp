#include "pkg/auth/credentials.h"

namespace tarnwick::auth {

std::map<std::string, std::string> Credentials::GetRequestMetadata(std::string_view, std::string_view) const {
  return {{"authorization", "bearer " + Token}};
}

}  // namespace tarnwick::auth
