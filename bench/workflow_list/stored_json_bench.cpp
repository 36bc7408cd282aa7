// The check of a stored definition beside its floors, in one run: a bare
// JSON parse of the same text (nlohmann's SAX reader with a handler that
// keeps nothing) and a plain copy of it; the full decode (a JSON tree, then
// the message) is what the list did before.
//
//   build/bench/workflow_list/bench_stored_json

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/workflow_list/specification.h"
#include "pkg/api/v1/read_stored_json.h"
#include "workflow_definition.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;

const std::string kSpecification = tarnwick::bench::kSpecification;

struct Discard : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_Copy(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = kSpecification;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSpecification.size()));
}
BENCHMARK(BM_Copy);

void BM_BareParse(benchmark::State& state) {
  Discard sax;
  for (auto _ : state) {
    bool ok = nlohmann::json::sax_parse(kSpecification.begin(), kSpecification.end(), &sax);
    benchmark::DoNotOptimize(ok);
  }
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
