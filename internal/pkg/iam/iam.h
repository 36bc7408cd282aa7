#pragma once

// Start-up values of the access-control package. Nothing in the client
// reads them; they exist so the server-side pieces linked in find them.

#include <memory>
#include <string>

#include "internal/pkg/iam/identifiers/identifiers.h"

namespace tarnwick::iam {

extern std::shared_ptr<identifiers::Set> Verbs;
extern std::shared_ptr<identifiers::PropertyList> Objects;

// Call metadata key that carries a user identity, and its raw-bytes form.
extern const char userIdentityKeyName[];
extern std::string userIdentityKeyBinName;

// Replaces Verbs and Objects with new empty ones.
void Reinitialize();

// Program start-up: Reinitialize once and derive the binary key name.
// Later calls do nothing.
void Init();

}  // namespace tarnwick::iam
