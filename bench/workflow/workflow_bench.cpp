// Reading and checking generated workflow documents of 100 to 50,000 jobs,
// against libyaml's bare event parse of the same text.
//
//   build/bench/workflow/bench_workflow --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// On a shared machine the runs of one case spread by 20% and more: compare
// the _min rows, which only the fastest run of each case sets.
//
// What to compare, per job count:
//   Check / LibyamlEvents     the whole check (strict reading, rules, graph)
//                             against libyaml's parser alone, its events
//                             dropped (target: at most 2.5x);
//   Validate / LibyamlEvents  the same for all that `workflow validate` does
//                             with the text it read (templating included);
//   Check at 50,000 / 10,000  growth with the number of jobs (linear: about 5x).
// Parse is the node tree the readers decode from, Read the strict reading
// into the definition (on its arena, as the command holds it, freed with
// it); Rules and Graph time the other two stages alone.
// peak_MiB is the most heap in use at once during a run, counting only what
// the run itself allocated.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yaml.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "internal/app/cli/cmd/workflow/workflow.h"
#include "pkg/api/v1/api.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "pkg/template/template.h"
#include "platform/yaml/parse.h"
#include "platform/yaml/proto.h"

// ---- heap accounting: every allocation of the process, libyaml's included ----

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Off while timing: the accounting costs more than many a small allocation.
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_inUse{0};
std::atomic<int64_t> g_peak{0};

void Grew(void* p) {
  if (p == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
  int64_t now = g_inUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void Shrinks(void* p) {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) g_inUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(size_t n) noexcept {
  void* p = __libc_malloc(n);
  Grew(p);
  return p;
}
void* calloc(size_t n, size_t size) noexcept {
  void* p = __libc_calloc(n, size);
  Grew(p);
  return p;
}
void* realloc(void* old, size_t n) noexcept {
  Shrinks(old);
  void* p = __libc_realloc(old, n);
  // A failed realloc leaves the old block in place.
  Grew(p != nullptr || n == 0 ? p : old);
  return p;
}
void* memalign(size_t align, size_t n) noexcept {
  void* p = __libc_memalign(align, n);
  Grew(p);
  return p;
}
void* aligned_alloc(size_t align, size_t n) noexcept { return memalign(align, n); }
int posix_memalign(void** out, size_t align, size_t n) noexcept {
  void* p = memalign(align, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) noexcept {
  Shrinks(p);
  __libc_free(p);
}
}

namespace {

using tarnwick::Error;
using tarnwick::api::v1::WorkflowDefinition;
namespace api = tarnwick::api::v1;

// One volume per ten jobs, each with files in and out; every job mounts
// its volume, requires the job before it, and uses one of four images.
std::string Document(int jobs) {
  std::string d = "version: v1\nvolumes:\n";
  int volumes = jobs / 10 > 0 ? jobs / 10 : 1;
  for (int v = 0; v < volumes; ++v) {
    std::string n = std::to_string(v);
    d += "  vol" + n + ":\n";
    d += "    type: " + std::string(v % 2 ? "EPHEMERAL" : "PERSISTENT") + "\n";
    d += "    namedVolume: shared" + n + "\n";
    d += "    ingress:\n";
    d += "    - source: {uri: s3://bucket/in/" + n + "}\n";
    d += "      destination: {uri: /data/in}\n";
    d += "    egress:\n";
    d += "    - source: {uri: /data/out}\n";
    d += "      destination: {uri: s3://bucket/out/" + n + "}\n";
    d += "      policy: {retry: {attempts: 3}}\n";
  }
  d += "jobs:\n";
  for (int j = 0; j < jobs; ++j) {
    std::string n = std::to_string(j);
    d += "  job" + n + ":\n";
    d += "    image:\n";
    d += "      uri: registry.example/train:" + std::to_string(j % 4) + "\n";
    d += "    command: [python, train.py, --shard, '" + n + "']\n";
    d += "    env:\n";
    d += "    - EPOCHS=10\n";
    d += "    - PATH=/usr/bin:/bin\n";
    d += "    cwd: /work\n";
    d += "    mounts:\n";
    d += "      vol" + std::to_string(j % volumes) + ":\n";
    d += "        location: /data\n";
    if (j > 0) d += "    requires: [job" + std::to_string(j - 1) + "]\n";
    d += "    policy:\n";
    d += "      timeout: {execute: 1h}\n";
    d += "    resource:\n";
    d += "      cpu: {affinity: CORE, cores: 4, threads: true}\n";
    d += "      memory: {size: 16GiB}\n";
    d += "      devices: {gpu: 1}\n";
  }
  return d;
}

const std::string& Text(int jobs) {
  static std::map<int, std::string> texts;
  auto& t = texts[jobs];
  if (t.empty()) t = Document(jobs);
  return t;
}

void Setup() {
  static bool done = [] {
    api::Init(api::InitWorkflowDefinitionRules);
    return true;
  }();
  (void)done;
}

// Runs the case, then once more, untimed (timed false), for the heap peak. What the run
// frees it allocated in that run, so the counts start from zero.
template <typename F>
void Run(benchmark::State& state, F&& once) {
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) once(state, text, true);
  g_inUse = 0;
  g_peak = 0;
  g_counting = true;
  once(state, text, false);
  g_counting = false;
  state.counters["peak_MiB"] = double(g_peak.load()) / (1 << 20);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["jobs"] = double(state.range(0));
}

// libyaml's parser alone, its events dropped: the floor under any reader
// built on it.
void BM_LibyamlEvents(benchmark::State& state) {
  Run(state, [](benchmark::State& st, const std::string& text, bool) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    for (bool more = true; more;) {
      yaml_event_t event;
      if (yaml_parser_parse(&parser, &event) == 0) {
        st.SkipWithError(parser.problem);
        break;
      }
      more = event.type != YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
  });
}

void BM_Parse(benchmark::State& state) {
  Run(state, [](benchmark::State& st, const std::string& text, bool) {
    auto doc = tarnwick::yaml::Parse(text);
    if (!doc.ok()) st.SkipWithError(doc.error().Text().c_str());
    benchmark::DoNotOptimize(doc);
  });
}

void BM_Read(benchmark::State& state) {
  Setup();
  Run(state, [](benchmark::State& st, const std::string& text, bool) {
    api::OwnedDefinition def;
    if (auto err = api::FromYAML(text)(def.get()); err) st.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(def);
  });
}

void BM_Rules(benchmark::State& state) {
  Setup();
  api::OwnedDefinition def;
  if (auto err = api::FromYAML(Text(int(state.range(0))))(def.get()); err) state.SkipWithError(err.Text().c_str());
  Run(state, [&def](benchmark::State& st, const std::string&, bool) {
    if (auto err = api::ValidateWorkflowDefinition(def.get()); err) st.SkipWithError(err.Text().c_str());
  });
}

// The graph of a definition just read, as NewWorkflowDefinition builds it
// (reading is left out of the time).
void BM_Graph(benchmark::State& state) {
  Setup();
  Run(state, [](benchmark::State& st, const std::string& text, bool timed) {
    if (timed) st.PauseTiming();
    auto def = std::make_unique<api::OwnedDefinition>();
    if (auto err = api::FromYAML(text)((*def).get()); err) st.SkipWithError(err.Text().c_str());
    if (timed) st.ResumeTiming();
    auto dag = api::ToDAG((*def).get());
    if (!dag.ok()) st.SkipWithError(dag.error().Text().c_str());
    benchmark::DoNotOptimize(dag);
    if (timed) st.PauseTiming();
    dag = Error();
    def.reset();
    if (timed) st.ResumeTiming();
  });
}

void BM_Check(benchmark::State& state) {
  Setup();
  Run(state, [](benchmark::State& st, const std::string& text, bool) {
    auto def = api::NewWorkflowDefinition({api::FromYAML(text)});
    if (!def.ok()) st.SkipWithError(def.error().Text().c_str());
    benchmark::DoNotOptimize(def);
  });
}

// What `workflow validate` does once it has read the file.
void BM_Validate(benchmark::State& state) {
  Setup();
  Run(state, [](benchmark::State& st, const std::string& text, bool) {
    auto rendered = tarnwick::template_::TemplateWorkflow(text, "", {});
    if (!rendered.ok()) {
      st.SkipWithError(rendered.error().Text().c_str());
      return;
    }
    auto def = tarnwick::cli::cmd::workflow::ValidateWorkflow(std::move(*rendered));
    if (!def.ok()) st.SkipWithError(def.error().Text().c_str());
    benchmark::DoNotOptimize(def);
  });
}

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

#define SIZES \
  Arg(100)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min)
BENCHMARK(BM_LibyamlEvents)->SIZES;
BENCHMARK(BM_Parse)->SIZES;
BENCHMARK(BM_Read)->SIZES;
BENCHMARK(BM_Rules)->SIZES;
BENCHMARK(BM_Graph)->SIZES;
BENCHMARK(BM_Check)->SIZES;
BENCHMARK(BM_Validate)->SIZES;

}  // namespace
