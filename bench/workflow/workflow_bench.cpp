// Reading and checking generated workflow documents of 100, 1,000 and
// 10,000 jobs, against yaml-cpp parsing the same text.
//
//   build/bench/workflow/bench_workflow --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//
// On a shared machine the runs of one case spread by 20% and more: compare
// the _min rows, which only the fastest run of each case sets.
//
// What to compare, per job count:
//   Check / YamlCppLoad   the whole check against yaml-cpp only parsing
//                         the text into its own nodes (target: at most 3x);
//   Check at 10N / at N   growth with the number of jobs (target: at most
//                         12x for 10x the jobs).
// Read, Rules and Graph time the three stages of Check alone; YamlCppEvents
// is yaml-cpp's parser with its events dropped, the floor under Read, and
// Parse the node tree that Read decodes from.

#include <benchmark/benchmark.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/api/v1/api.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "platform/yaml/proto.h"
#include "platform/yaml/parse.h"

namespace {

using tarnwick::api::v1::WorkflowDefinition;
namespace api = tarnwick::api::v1;
using tarnwick::Error;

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
  static std::string texts[3];
  int slot = jobs == 100 ? 0 : jobs == 1000 ? 1 : 2;
  if (texts[slot].empty()) texts[slot] = Document(jobs);
  return texts[slot];
}

void Setup() {
  static bool done = [] {
    api::Init(api::InitWorkflowDefinitionRules);
    return true;
  }();
  (void)done;
}

void Sizes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text(int(state.range(0))).size()));
  state.counters["jobs"] = double(state.range(0));
}

void BM_YamlCppLoad(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    YAML::Node n = YAML::Load(text);
    benchmark::DoNotOptimize(n);
  }
  Sizes(state);
}

// yaml-cpp's parser alone, its events dropped: the floor under any reader
// built on it.
class Discard : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

void BM_YamlCppEvents(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    std::istringstream in(text);
    YAML::Parser parser(in);
    Discard discard;
    parser.HandleNextDocument(discard);
  }
  Sizes(state);
}

// The node tree the reader decodes from: yaml-cpp's parser plus ours.
void BM_Parse(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    auto doc = tarnwick::yaml::Parse(text);
    if (!doc.ok()) state.SkipWithError(doc.error().Text().c_str());
    benchmark::DoNotOptimize(doc);
  }
  Sizes(state);
}

void BM_Read(benchmark::State& state) {
  Setup();
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    WorkflowDefinition def;
    auto err = api::FromYAML(text)(&def);
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(def);
  }
  Sizes(state);
}

void BM_Rules(benchmark::State& state) {
  Setup();
  WorkflowDefinition def;
  if (auto err = api::FromYAML(Text(int(state.range(0))))(&def); err) state.SkipWithError(err.Text().c_str());
  for (auto _ : state) {
    auto err = api::ValidateWorkflowDefinition(&def);
    if (err) state.SkipWithError(err.Text().c_str());
  }
  Sizes(state);
}

// The graph of a definition just read, as NewWorkflowDefinition builds it
// (reading is left out of the time).
void BM_Graph(benchmark::State& state) {
  Setup();
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto def = std::make_unique<WorkflowDefinition>();
    if (auto err = api::FromYAML(text)(def.get()); err) state.SkipWithError(err.Text().c_str());
    state.ResumeTiming();
    auto dag = api::ToDAG(def.get());
    if (!dag.ok()) state.SkipWithError(dag.error().Text().c_str());
    benchmark::DoNotOptimize(dag);
    state.PauseTiming();
    dag = Error();
    def.reset();
    state.ResumeTiming();
  }
  Sizes(state);
}

void BM_Check(benchmark::State& state) {
  Setup();
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    auto def = api::NewWorkflowDefinition({api::FromYAML(text)});
    if (!def.ok()) state.SkipWithError(def.error().Text().c_str());
    benchmark::DoNotOptimize(def);
  }
  Sizes(state);
}

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

#define SIZES Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min)
BENCHMARK(BM_YamlCppLoad)->SIZES;
BENCHMARK(BM_YamlCppEvents)->SIZES;
BENCHMARK(BM_Parse)->SIZES;
BENCHMARK(BM_Read)->SIZES;
BENCHMARK(BM_Rules)->SIZES;
BENCHMARK(BM_Graph)->SIZES;
BENCHMARK(BM_Check)->SIZES;

}  // namespace
