// Checking the field rules of a workflow definition with 1,000 jobs.
//
// Every job carries the same rule texts, so after the first field of each
// text the engine only runs cached programs; "compiles" reports how many
// programs the timed runs compiled (0 expected).

#include <benchmark/benchmark.h>

#include "quilvane/internal.h"
#include "quilvane/quilvane.h"
#include "workflow_definition.pb.h"

namespace {

using tarnwick::api::v1::WorkflowDefinition;
using tarnwick::expr::Value;
namespace quilvane = tarnwick::quilvane;
namespace expr = tarnwick::expr;

// Times rule checks over a generated definition, once on the same object and once on fresh copies,
// and times the compilation of a single rule by itself. MakeDefinition supplies the data, Check
// builds a checker with the helpers from Options and runs it, and Report turns the totals into
// counters. Both checking benchmarks run Check once before they read the compile count, so
// first-time compilation stays out of the figures.
constexpr int kJobs = 1000;

WorkflowDefinition MakeDefinition() {
  WorkflowDefinition def;
  def.set_version("v1");
  for (int v = 0; v < 10; ++v) {
    auto& vol = (*def.mutable_volumes())["vol" + std::to_string(v)];
    vol.set_type(v % 2 ? "EPHEMERAL" : "PERSISTENT");
    vol.set_named_volume("shared" + std::to_string(v));
    auto* in = vol.add_ingress();
    in->mutable_source()->set_uri("s3://bucket/in" + std::to_string(v));
    in->mutable_destination()->set_uri("/data/in");
  }
  // Each job requires the one before it, so the jobs form a single chain from job999 back to job0.
  // Mounts cycle through the ten volumes: job237 mounts vol7.
  for (int j = 0; j < kJobs; ++j) {
    auto& job = (*def.mutable_jobs())["job" + std::to_string(j)];
    job.mutable_image()->set_uri("registry.example/train:1.0");
    job.add_command("python");
    job.add_command("train.py");
    job.add_env("EPOCHS=10");
    job.add_env("PATH=/usr/bin:/bin");
    job.set_cwd("/work");
    (*job.mutable_mounts())["vol" + std::to_string(j % 10)].set_location("/data");
    auto* res = job.mutable_resource();
    res->mutable_cpu()->set_affinity("NUMA");
    res->mutable_cpu()->set_cores(4);
    res->mutable_memory()->set_size("16GiB");
    (*res->mutable_devices())["gpu"] = 1;
    if (j % 4 == 0) {
      job.mutable_task_array()->set_start(1);
      job.mutable_task_array()->set_end(10);
    }
    if (j > 0) job.add_requires("job" + std::to_string(j - 1));
  }
  return def;
}

std::vector<quilvane::Option> Options() {
  return {
      quilvane::WithFuncOrVar("affinities", Value::TextList({"NUMA", "SOCKET", "CORE"})),
      quilvane::WithFuncOrVar("volumeTypes", Value::TextList({"PERSISTENT", "EPHEMERAL"})),
      quilvane::WithFuncOrVar("mpiImplementations", Value::TextList({"ompi", "openmpi", "mpich", "pmix"})),
      quilvane::WithFuncOrVar("env", expr::TypedFunc("env", [](const std::string& s) {
                                // Only the presence of '=' counts: "A=" and "=x" pass, "PATH" does
                                // not.
                                return s.find('=') != std::string::npos;
                              })),
      quilvane::WithFuncOrVar("mem", expr::TypedFunc("mem", [](const std::string& s) { return !s.empty(); })),
  };
}

// The checker and its options are built anew on each call, so their cost is part of the measured
// time. The checker holds no claim on def beyond this call, as it is destroyed on return.
void Check(benchmark::State& state, const WorkflowDefinition& def) {
  auto q = quilvane::New(&def, Options());
  if (!q.ok()) {
    state.SkipWithError(q.error().Text().c_str());
    return;
  }
  if (auto err = (*q)->Assert(); err) state.SkipWithError(err.Text().c_str());
}

// Call it after the timed loop, when the iteration count is final. Rate plus invert gives time per
// job: 100 iterations in 2 s are 100,000 jobs, or 50,000 a second, shown as 20 microseconds.
void Report(benchmark::State& state, uint64_t compiles) {
  state.counters["per_job"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kJobs,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["compiles"] = static_cast<double>(compiles);
}

// The same definition checked again and again.
void BM_Check1000Jobs(benchmark::State& state) {
  WorkflowDefinition def = MakeDefinition();
  Check(state, def);  // fills the program cache
  // Read after the warming check; taken earlier, the difference would include that check's
  // compiles.
  uint64_t before = quilvane::internal::CompiledPrograms();
  for (auto _ : state) Check(state, def);
  Report(state, quilvane::internal::CompiledPrograms() - before);
}
BENCHMARK(BM_Check1000Jobs)->Unit(benchmark::kMillisecond);

// A new definition every time, as a command checks the one it just read.
void BM_CheckFresh1000Jobs(benchmark::State& state) {
  const WorkflowDefinition base = MakeDefinition();
  {
    // The block frees this copy before timing starts.
    WorkflowDefinition warm = base;
    Check(state, warm);
  }
  uint64_t before = quilvane::internal::CompiledPrograms();
  for (auto _ : state) {
    state.PauseTiming();
    auto def = std::make_unique<WorkflowDefinition>(base);
    state.ResumeTiming();
    Check(state, *def);
    state.PauseTiming();
    // Without this explicit reset the copy would be destroyed at the end of the loop body, after
    // timing has resumed, and its destruction would be measured.
    def.reset();
    state.ResumeTiming();
  }
  Report(state, quilvane::internal::CompiledPrograms() - before);
}
BENCHMARK(BM_CheckFresh1000Jobs)->Unit(benchmark::kMillisecond);

// What the cache saves per field: compiling one rule.
void BM_CompileRule(benchmark::State& state) {
  // Declares the names the rule text uses, with empty values, since the program is compiled here
  // but not run.
  expr::Env env{{"value", Value()}, {"struct", Value()}, {"assert", Value()}};
  for (auto _ : state) {
    auto p = expr::Compile("assert(value == nil ? true : struct.Mpi == nil and struct.TaskArray == nil)", env);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CompileRule);

}  // namespace
