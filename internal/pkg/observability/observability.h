#pragma once

// The process-wide record of the server's metric collectors.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "internal/pkg/observability/metrics.h"
#include "platform/error/error.h"

namespace tarnwick::observability {

struct Prometheus {
  std::map<std::string, std::shared_ptr<metrics::Collector>> Collectors;
  std::shared_mutex mu;

  // Keeps the collector under the name and registers it with the default
  // registry; a name already kept fails with "Collector already registered,
  // NAME" (a job error). The name stays kept when the registry refuses.
  Error RegisterCollector(const std::string& name, std::shared_ptr<metrics::Collector> c);
};

// The one record, made on first use.
Prometheus& Metrics();

// Start-up: registers the build-information collector, ignoring a failure.
// Later calls do nothing.
void Init();

}  // namespace tarnwick::observability
