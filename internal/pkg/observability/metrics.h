#pragma once

// A minimal metrics registry: collectors known by their metric's name, and
// counter families with labels. Nothing in the client exports or reads
// them; they exist so that the server-side packages can register theirs.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace tarnwick::observability::metrics {

class Collector {
 public:
  virtual ~Collector() = default;
  // The full name of the metric it exposes.
  virtual std::string Name() const = 0;
};

struct CounterOpts {
  std::string Namespace{};
  std::string Subsystem{};
  std::string Name{};
  std::string Help{};
  std::map<std::string, std::string> ConstLabels{};
};

// A counter per combination of label values.
class CounterVec : public Collector {
 public:
  CounterVec(CounterOpts opts, std::vector<std::string> labels);
  // Namespace, subsystem and name joined by "_", empty parts left out.
  std::string Name() const override;
  const CounterOpts& Opts() const { return opts_; }
  const std::vector<std::string>& Labels() const { return labels_; }

  // Adds one to the counter of these values (one per label, in order).
  Error Inc(const std::vector<std::string>& values);
  uint64_t Value(const std::vector<std::string>& values) const;

 private:
  CounterOpts opts_;
  std::vector<std::string> labels_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, uint64_t> counts_;
};

// Information about the build: a constant metric.
class BuildInfoCollector : public Collector {
 public:
  std::string Name() const override { return "tarnwick_build_info"; }
};

class Registry {
 public:
  // Refuses a second collector for a metric name.
  Error Register(std::shared_ptr<Collector> c);
  bool Has(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Collector>, std::less<>> collectors_;
};

// The process-wide default registry.
Registry& DefaultRegisterer();

}  // namespace tarnwick::observability::metrics
