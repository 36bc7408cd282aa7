#pragma once

// The status errors the service's handlers answer with. The client links
// the package but never sends or compares them.

#include "platform/error/error.h"

namespace tarnwick::api::apierrors {

extern Error ErrIdentityNotFound;   // Internal
extern Error ErrPermissionDenied;   // PermissionDenied
extern Error ErrUnimplemented;      // Unimplemented
extern Error ErrUnauthenticated;    // Unauthenticated
extern Error ErrInternalFailure;    // Internal
extern Error ErrInvalidArgument;    // InvalidArgument

// Start-up; later calls do nothing.
void Init();

}  // namespace tarnwick::api::apierrors
