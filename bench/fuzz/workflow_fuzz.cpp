// Fuzzes reading and checking workflow definitions: the YAML reader, the
// proto decoder, the rules over the result (quilvane, expr) and the job
// graph, on mutated and generated documents.
// Usage: fuzz_workflow COUNT SEED [--start I] [--timeout S]

#include <sstream>
#include <string>
#include <vector>

#include "bench/fuzz/fuzz.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"

namespace {

namespace wd = tarnwick::api::v1;

// Drives workflow documents, well-formed and damaged, through parsing, output and graph building.
// fuzz::Main receives Generate, which makes an input from the random source, and Run, which
// consumes it. An input starts from the fixed document below or from a synthetic one with up to
// 2000 jobs, and mutation of either draws on the tokens in kDict.
const std::string kBase =
    "version: v1\n"
    "volumes:\n"
    "  data: &v {type: EPHEMERAL, ingress: [{source: {uri: 's3://in/x?y=1'}, destination: {uri: /in}}]}\n"
    "  shared: {type: PERSISTENT, namedVolume: shared}\n"
    "jobs:\n"
    "  prepare:\n"
    "    image: {uri: 'docker://busybox:1', secrets: {token: t}}\n"
    "    command: [sh, -c, 'tar -xf /data/raw.tar']\n"
    "    env: [A=1, 'PATH=/bin:/usr/bin']\n"
    "    cwd: /work\n"
    "    mounts: {data: {location: /data}}\n"
    "    resource:\n"
    "      cpu: {affinity: CORE, cores: 2}\n"
    "      memory: {size: 16GiB}\n"
    "      devices: {gpu: 1}\n"
    "      exclusive: true\n"
    "      annotations: {a: b}\n"
    "  train:\n"
    "    image: {uri: x}\n"
    "    command: [run]\n"
    "    requires: [prepare]\n"
    "    task-array: {start: 1, end: 4, concurrency: 2}\n"
    "  serve:\n"
    "    image: {uri: x}\n"
    "    command: [serve]\n"
    "    requires: [train]\n"
    "    network: {isolated: true, expose-tcp: [80, 443], expose-udp: [53]}\n"
    "  mpi:\n"
    "    image: {uri: x}\n"
    "    command: [mpirun]\n"
    "    mpi: {nodes: 2, implementation: ompi}\n"
    "completed: {completed: done}\n";

// Some entries sit just past a limit: 4294967296 is 2^32, 65536 is one above the highest port, and
// 1e400 overflows a double. The alias *v needs the anchor &v from kBase, and requires: [serve]
// placed under prepare closes a cycle through train.
const std::vector<std::string> kDict = {
    "{", "}", "[", "]", ": ", ", ", "- ", "\n", "\n  ", "\n    ", "&a ", "*a", "*v", "!!str ", "!!int ", "!!map ",
    "? ", "'", "\"", "#", "|\n", ">\n", "---\n", "...\n", "~", "null", "true", "requires: [train]",
    "requires: [serve]", "task-array: {start: 1, end: 0}", "memory: {size: 99999999999999999999EiB}",
    "cores: 4294967296", "expose-tcp: [-1, 65536, 99999999999999999999]", "uri: '%zz'", "uri: 'http://[::1'",
    "env: [=, A=]", "\xff", "\xc3\xa9", "\t", "<<: *v", "1e400", "0x", "-.inf", ".nan"};

std::string Generated(fuzz::Rng& r) {
  // Many jobs, long chains and long lists.
  size_t jobs = 1 + r.Below(r.OneIn(3) ? 2000 : 50);
  std::string doc = "version: v1\njobs:\n";
  for (size_t j = 0; j < jobs; ++j) {
    doc += "  j";
    doc += std::to_string(j);
    doc += ":\n    image: {uri: x}\n    command: [run]\n";
    switch (r.Below(4)) {
      case 0:
        // The first job has no predecessor to name. Neighbours that draw this case form a chain:
        // j5 requires j4, which requires j3.
        if (j > 0) {
          doc += "    requires: [j";
          doc += std::to_string(j - 1);
          doc += "]\n";
        }
        break;
      case 1:
        doc += "    requires: [j";
        // The target may be the job itself or a later one, so cycles can arise.
        doc += std::to_string(r.Below(jobs));
        doc += "]\n";
        break;
      case 2: {
        doc += "    env: [";
        for (size_t e = r.Below(300); e > 0; --e) {
          doc += 'A';
          doc += std::to_string(e);
          doc += "=1, ";
        }
        // Closes the list after the trailing comma: a draw of 2 gives [A2=1, A1=1, B=2], a draw of
        // 0 gives [B=2].
        doc += "B=2]\n";
        break;
      }
      default:
        break;
    }
  }
  return r.OneIn(3) ? fuzz::Mutate(r, doc, kDict, 2) : doc;
}

std::string Generate(fuzz::Rng& r) {
  if (r.OneIn(8)) return Generated(r);
  return fuzz::Mutate(r, kBase, kDict);
}

void Run(const std::string& input) {
  auto def = wd::NewWorkflowDefinition({wd::FromYAML(input)});
  if (!def.ok()) return;
  std::ostringstream out;
  (void)wd::ToJSON(**def, out);
  (void)wd::ToYAML(**def, out);
  // The pointer is borrowed; def is declared before dag and so outlives it.
  auto dag = wd::ToDAG(def->get());
  (void)dag;
}

}  // namespace

int main(int argc, char** argv) { return fuzz::Main(argc, argv, Generate, Run); }
