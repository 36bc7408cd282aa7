#pragma once

// The server's call counter by method, authentication, realm, arity and
// error. The client only registers it at start-up.

#include <memory>

#include "internal/pkg/observability/metrics.h"

namespace tarnwick::observability::interceptor {

// "tarnwick_method_calls"; null until Init.
extern std::shared_ptr<metrics::CounterVec> MethodCalls;

// Start-up; later calls do nothing.
void Init();

}  // namespace tarnwick::observability::interceptor
