// Templating of a workflow file as validate, template and start do it: the
// values file and the --set pairs, the client-side rendering and the check
// of the server-side actions.
//
// Input: VALUES \0 SETS \0 WORKFLOW, the --set arguments in SETS separated
// by \x01; an input without a NUL byte is a workflow rendered over the
// example's values.

#include <string>
#include <vector>

#include "pkg/template/template.h"
#include "tests/fuzz/fuzz.h"

namespace {

constexpr std::string_view kExampleValues =
    "image:\n  repository: registry.example.org/ml/trainer\n  tag: \"2.0\"\n"
    "dataset:\n  volume: imagenet-subset\n  source: s3://datasets/imagenet-subset.tar\n"
    "train:\n  epochs: 10\n  shards: 4\n  memory: 32GiB\n  env:\n    LEARNING_RATE: 0.001\n    BATCH_SIZE: 64\n"
    "list: [a, 2, {b: c}]\nnone:\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarnwick::fuzz::MemFile values_file;
  auto parts = tarnwick::fuzz::Split(tarnwick::fuzz::Text(data, size), 3);
  std::string_view values = kExampleValues;
  std::vector<std::string> sets;
  if (parts.size() > 1) {
    values = parts[0];
    if (parts.size() == 3) {
      for (auto s : tarnwick::fuzz::Split(parts[1], SIZE_MAX, '\x01')) sets.emplace_back(s);
    }
  }
  (void)tarnwick::template_::TemplateWorkflow(parts.back(), values_file.Write(values), sets);
  return 0;
}
