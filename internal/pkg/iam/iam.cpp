/*
 * Creates the empty access-control registries and the binary key name, once per process through
 * Init.
 */
#include "internal/pkg/iam/iam.h"

#include <mutex>

namespace tarnwick::iam {

std::shared_ptr<identifiers::Set> Verbs;
std::shared_ptr<identifiers::PropertyList> Objects;

const char userIdentityKeyName[] = "_tarnwick_user_identity";
std::string userIdentityKeyBinName;

void Reinitialize() {
  // Code still holding the old pointers keeps the old objects alive.
  Verbs = std::make_shared<identifiers::Set>();
  Objects = std::make_shared<identifiers::PropertyList>();
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    Reinitialize();
    userIdentityKeyBinName = std::string(userIdentityKeyName) + "-bin";
  });
}

}  // namespace tarnwick::iam
