#pragma once

// Server-side helpers for calls that finish later. The client links the
// package but only its start-up values exist here.

#include "platform/error/error.h"

namespace tarnwick::async {

// "nil options supplied"; empty until Init.
extern Error ErrNilOptions;

// Start-up; later calls do nothing.
void Init();

}  // namespace tarnwick::async
