#include "internal/pkg/observability/interceptor/interceptor.h"

#include "internal/pkg/logger/logger.h"
#include "internal/pkg/observability/observability.h"

namespace tarnwick::observability::interceptor {

std::shared_ptr<metrics::CounterVec> MethodCalls;

void Init() {
  if (MethodCalls) return;
  MethodCalls = std::make_shared<metrics::CounterVec>(
      metrics::CounterOpts{.Name = "tarnwick_method_calls", .Help = "information about accounts"},
      std::vector<std::string>{"method", "authed", "realm", "arity", "error"});
  if (Error err = Metrics().RegisterCollector(MethodCalls->Name(), MethodCalls); err) {
    // Nothing sets the process-wide logger up in the client, so there may
    // be nowhere to report to.
    if (auto l = logger::Global()) l->Log(logger::Level::Error, "Error registering Prometheus", {logger::String("error", err.Text())});
  }
}

}  // namespace tarnwick::observability::interceptor
