// The check of a stored definition beside its floors, in one run: a bare
// JSON parse of the same text (nlohmann's SAX reader with a handler that
// keeps nothing) and a plain copy of it; the full decode (a JSON tree, then
// the message) is what the list did before.
//
//   build/bench/workflow_list/bench_stored_json

#include <benchmark/benchmark.h>

#include <string>

#include "bench/floor/bare_json.h"
#include "bench/workflow_list/specification.h"
#include "pkg/api/v1/read_stored_json.h"
#include "workflow_definition.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;

const std::string kSpecification = tarnwick::bench::kSpecification;

void BM_Copy(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = kSpecification;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSpecification.size()));
}
BENCHMARK(BM_Copy);

void BM_BareParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tarnwick::bench::BareJSONPass(kSpecification));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSpecification.size()));
}
BENCHMARK(BM_BareParse);

void BM_Check(benchmark::State& state) {
  for (auto _ : state) {
    auto err = v1::CheckStoredJSON(kSpecification, v1::WorkflowDefinition::descriptor());
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSpecification.size()));
}
BENCHMARK(BM_Check);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) {
    v1::WorkflowDefinition def;
    auto err = v1::ReadStoredJSON(kSpecification, &def);
    benchmark::DoNotOptimize(err);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSpecification.size()));
}
BENCHMARK(BM_Decode);

}  // namespace
