/*
 * Counts events per combination of label values and keeps collectors in a registry keyed by metric
 * name. Counter families and registries each guard their map with their own mutex.
 */
#include "internal/pkg/observability/metrics.h"

namespace tarnwick::observability::metrics {

CounterVec::CounterVec(CounterOpts opts, std::vector<std::string> labels)
    : opts_(std::move(opts)), labels_(std::move(labels)) {}

std::string CounterVec::Name() const {
  std::string name;
  for (const std::string* part : {&opts_.Namespace, &opts_.Subsystem, &opts_.Name}) {
    // Namespace "a", no subsystem and name "b" give "a_b", without a doubled underscore.
    if (part->empty()) continue;
    if (!name.empty()) name += '_';
    name += *part;
  }
  return name;
}

Error CounterVec::Inc(const std::vector<std::string>& values) {
  if (values.size() != labels_.size()) {
    return Error("inconsistent label cardinality: expected " + std::to_string(labels_.size()) + " label values but got " +
                 std::to_string(values.size()));
  }
  std::lock_guard lock(mu_);
  // A combination not seen before starts at zero, so its first call leaves 1.
  ++counts_[values];
  return {};
}

uint64_t CounterVec::Value(const std::vector<std::string>& values) const {
  std::lock_guard lock(mu_);
  // Looks up without inserting, so reading an unused combination returns 0 and creates no counter.
  auto it = counts_.find(values);
  return it == counts_.end() ? 0 : it->second;
}

Error Registry::Register(std::shared_ptr<Collector> c) {
  std::lock_guard lock(mu_);
  // Runs under the registry's lock, so a collector's Name must not call back into the registry.
  std::string name = c->Name();
  if (collectors_.count(name)) return Error("duplicate metrics collector registration attempted");
  collectors_.emplace(std::move(name), std::move(c));
  return {};
}

bool Registry::Has(std::string_view name) const {
  std::lock_guard lock(mu_);
  return collectors_.find(name) != collectors_.end();
}

Registry& DefaultRegisterer() {
  static Registry r;
  return r;
}

}  // namespace tarnwick::observability::metrics
