/*
 * Checks that repeated start-up registers each collector once, and that the record and the
 * registry refuse duplicates separately.
 */
#include "internal/pkg/observability/observability.h"

#include <gtest/gtest.h>

#include "internal/pkg/observability/interceptor/interceptor.h"

namespace tarnwick::observability {
namespace {

TEST(Observability, StartUpRegistersOnceAndRefusesAKeptName) {
  Init();
  interceptor::Init();
  Init();
  interceptor::Init();
  Prometheus& p = Metrics();
  EXPECT_EQ(&p, &Metrics());
  // The build information and the call counter; the repeated Init calls added nothing.
  EXPECT_EQ(p.Collectors.size(), 2u);
  ASSERT_TRUE(p.Collectors.count("tarnwick_method_calls"));
  EXPECT_EQ(interceptor::MethodCalls->Labels(), (std::vector<std::string>{"method", "authed", "realm", "arity", "error"}));
  EXPECT_TRUE(metrics::DefaultRegisterer().Has("tarnwick_method_calls"));

  Error err = p.RegisterCollector("tarnwick_method_calls", interceptor::MethodCalls);
  // The literal is split because C is a hexadecimal digit and would otherwise be read as part of
  // the last escape.
  EXPECT_EQ(err.Text(), "\xE2\x81\xA3" "Collector already registered, tarnwick_method_calls");

  // A new name is kept even when the registry refuses its metric.
  err = p.RegisterCollector("other", interceptor::MethodCalls);
  // The record has no "other" yet, but the registry already knows this collector's own name.
  EXPECT_EQ(err.Text(), "duplicate metrics collector registration attempted");
  EXPECT_TRUE(p.Collectors.count("other"));
}

}  // namespace
}  // namespace tarnwick::observability
