// Templating a workflow file of many jobs against plain substitution of the
// same values, in one run:
//
//   build/bench/template/bench_template --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//
// The machine is shared: compare the medians of one run, never figures of
// two runs.
//
// Substitute    the floor: each "%{{ .path }}%" replaced by its value looked
//               up in a flat table, the text copied once;
// Template      TemplateWorkflow: values file, rendering and the check of
//               the server-side actions;
// Execute, Check the two passes of Template alone, Parse the parse of the
//               first one.
//
// The same inputs as files, to time the whole command against the floor as
// a command of its own (target: the command at most 3x of the floor's for
// 50,000 jobs):
//
//   build/bench/template/bench_template write DIR [JOBS]
//   build/bench/template/bench_template substitute DIR/values.yaml DIR/workflow.yaml > /dev/null
//   build/tarnwick workflow template --values DIR/values.yaml DIR/workflow.yaml > /dev/null

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pkg/template/template.h"
#include "platform/gotemplate/template.h"
#include "platform/file/file.h"
#include "platform/yaml/value.h"

namespace {

namespace template_ = tarnwick::template_;
namespace yaml = tarnwick::yaml;

const char* kValues =
    "image:\n"
    "  repository: registry.example.org/ml/trainer\n"
    "  tag: \"2.0\"\n"
    "train:\n"
    "  epochs: 10\n"
    "  env:\n"
    "    LEARNING_RATE: 0.001\n"
    "    BATCH_SIZE: 64\n"
    "timeout: 1h\n"
    "cores: 4\n"
    "memory: 16GiB\n";

// About 660 bytes and eight client-side actions a job, a server-side one
// every tenth job.
std::string Workflow(int jobs) {
  std::string d = "version: v1\njobs:\n";
  for (int j = 0; j < jobs; ++j) {
    std::string n = std::to_string(j);
    d += "  # shard " + n + " of the training run, one per data partition\n";
    d += "  job" + n + ":\n";
    d += "    image:\n";
    d += "      uri: %{{ .image.repository }}%:%{{ .image.tag }}%\n";
    d += "    command: [python, train.py, --shard, '" + n + "', --epochs, '%{{ .train.epochs }}%']\n";
    d += "    env:\n";
    d += "    - EPOCHS=%{{ .train.epochs }}%\n";
    d += "    - LEARNING_RATE=%{{ .train.env.LEARNING_RATE }}%\n";
    d += "    - BATCH_SIZE=%{{ .train.env.BATCH_SIZE }}%\n";
    d += "    - PATH=/usr/local/bin:/usr/bin:/bin\n";
    if (j % 10 == 0) d += "    - TOKEN=${{ secret \"registry-token\" }}$\n";
    d += "    cwd: /work/shards/" + n + "\n";
    d += "    mounts:\n";
    d += "      vol" + std::to_string(j % 16) + ":\n";
    d += "        location: /data\n";
    if (j > 0) d += "    requires: [job" + std::to_string(j - 1) + "]\n";
    d += "    policy:\n";
    d += "      timeout: {execute: %{{ .timeout }}%}\n";
    d += "      retry: {attempts: 3}\n";
    d += "    resource:\n";
    d += "      cpu: {affinity: CORE, cores: %{{ .cores }}%, threads: true}\n";
    d += "      memory: {size: %{{ .memory }}%}\n";
    d += "      devices: {gpu: 1}\n";
  }
  return d;
}

// The values as dotted paths to their texts, as the template prints them.
void Flatten(const yaml::Value& v, const std::string& prefix, std::unordered_map<std::string, std::string>& out) {
  if (v.type() == yaml::Value::Type::kMapping) {
    for (const auto& [k, c] : v.Entries()) Flatten(c, prefix + "." + k.AsString(), out);
    return;
  }
  switch (v.type()) {
    case yaml::Value::Type::kInt: out[prefix] = std::to_string(v.AsInt()); break;
    case yaml::Value::Type::kFloat: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", v.AsFloat());
      out[prefix] = buf;
      break;
    }
    default: out[prefix] = v.AsString();
  }
}

// The floor: reads the values, then copies the text with every client-side
// action replaced by its value.
std::string Substitute(std::string_view text, std::string_view values_text) {
  std::unordered_map<std::string, std::string> values;
  auto v = yaml::UnmarshalValue(values_text);
  if (v.ok()) Flatten(*v, "", values);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  for (;;) {
    size_t open = text.find("%{{", i);
    if (open == std::string_view::npos) break;
    size_t close = text.find("}}%", open);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::string_view path = text.substr(open + 3, close - open - 3);
    while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
    while (!path.empty() && path.back() == ' ') path.remove_suffix(1);
    auto it = values.find(std::string(path));
    if (it != values.end()) out += it->second;
    i = close + 3;
  }
  out.append(text.substr(i));
  return out;
}

const std::string& Text(int jobs) {
  static std::unordered_map<int, std::string> texts;
  auto& t = texts[jobs];
  if (t.empty()) t = Workflow(jobs);
  return t;
}

const std::string& ValuesPath() {
  static const std::string path = [] {
    std::string p = "/tmp/bench_template_values." + std::to_string(getpid()) + ".yaml";
    std::ofstream(p) << kValues;
    return p;
  }();
  return path;
}

void Sizes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text(int(state.range(0))).size()));
}

void BM_Substitute(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    auto values = tarnwick::file::ReadFile(ValuesPath());
    std::string out = Substitute(text, *values);
    benchmark::DoNotOptimize(out);
  }
  Sizes(state);
}

void BM_Template(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    auto out = template_::TemplateWorkflow(text, ValuesPath(), {});
    if (!out.ok()) state.SkipWithError(out.error().Text().c_str());
    benchmark::DoNotOptimize(out);
  }
  Sizes(state);
}

void BM_Execute(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  auto values = template_::ParseValues(ValuesPath());
  for (auto _ : state) {
    auto out = template_::Execute(text, *values);
    if (!out.ok()) state.SkipWithError(out.error().Text().c_str());
    benchmark::DoNotOptimize(out);
  }
  Sizes(state);
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  for (auto _ : state) {
    tarnwick::gotemplate::Template t;
    t.Delims("%{{", "}}%");
    if (auto err = t.ParseBorrowed(text); err) state.SkipWithError(err.Text().c_str());
  }
  Sizes(state);
}

void BM_Check(benchmark::State& state) {
  const std::string& text = Text(int(state.range(0)));
  const auto funcs = template_::ServerSideFuncs();
  for (auto _ : state) {
    auto err = template_::ServerSideValidate(funcs, text);
    if (err) state.SkipWithError(err.Text().c_str());
  }
  Sizes(state);
}

BENCHMARK(BM_Substitute)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Template)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Execute)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

int Write(const std::string& dir, int jobs) {
  std::ofstream(dir + "/values.yaml") << kValues;
  std::ofstream(dir + "/workflow.yaml") << Workflow(jobs);
  return 0;
}

int SubstituteFiles(const std::string& values_path, const std::string& text_path) {
  auto values = tarnwick::file::ReadFile(values_path);
  auto text = tarnwick::file::ReadFile(text_path);
  if (!values.ok() || !text.ok()) return 1;
  std::cout << Substitute(*text, *values) << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc >= 3) return Write(argv[2], argc > 3 ? std::atoi(argv[3]) : 50000);
  if (mode == "substitute" && argc == 4) return SubstituteFiles(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(ValuesPath().c_str());
  return 0;
}
