/*
 * Keeps collectors by name in one process-wide record and hands each on to the default metrics
 * registry.
 */
#include "internal/pkg/observability/observability.h"

#include <mutex>

#include "platform/error/job_error.h"

namespace tarnwick::observability {

namespace {
std::mutex metricLock;
Prometheus* g_metrics = nullptr;
}  // namespace

Error Prometheus::RegisterCollector(const std::string& name, std::shared_ptr<metrics::Collector> c) {
  // Held across the registry call too, so the locks are taken in the order record, then registry.
  std::unique_lock lock(mu);
  if (Collectors.count(name)) {
    return JobError::New("Collector already registered, " + name).Err();
  }
  Collectors[name] = c;
  // The registry goes by the collector's own Name, not the name given here, so it can refuse a
  // collector this map has just accepted.
  return metrics::DefaultRegisterer().Register(std::move(c));
}

Prometheus& Metrics() {
  std::lock_guard lock(metricLock);
  if (g_metrics == nullptr) g_metrics = new Prometheus();  // lives as long as the process
  return *g_metrics;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto build_info = std::make_shared<metrics::BuildInfoCollector>();
    (void)Metrics().RegisterCollector(build_info->Name(), build_info);
  });
}

}  // namespace tarnwick::observability
