#pragma once

// Server-side access to image registries. The client links the package but
// only its start-up values exist here.

#include "platform/error/error.h"

namespace tarnwick::oras {

// "SIF config not found"; empty until Init.
extern Error ErrNoSIFConfig;

// Start-up; later calls do nothing.
void Init();

}  // namespace tarnwick::oras
