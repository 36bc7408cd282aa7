// `tarnwick workflow status` of a large plan, standard output to a file,
// beside its floor: a bare gRPC client making the same WorkflowStatus call
// to the same server. Rounds run the floor and the command in turn, so a
// drift of the shared machine touches both alike; the medians and their
// ratio to the floor are printed.
//
//   build/bench/workflow_status/bench_workflow_status               (10000 stages, 21 rounds)
//   build/bench/workflow_status/bench_workflow_status --rounds 9 1000 10000
//   build/bench/workflow_status/bench_workflow_status --serve 10000   (serves until killed, for a profiler)
//   build/bench/workflow_status/bench_workflow_status --binary OTHER/tarnwick  (times another build)
//
// Build with the default Release type first.

#include <cstdio>
#include <string>
#include <vector>

#include "bench/floor/run.h"
#include "tests/fakecluster/fakecluster.h"
#include "workflow.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;

// A plan as a large workflow reports it mid-run: the workflow stage, a few
// volumes, files and images, then the jobs in no particular order, some of
// them finished, some failed with a long error text.
v1::WorkflowStatusResponse Plan(int stages) {
  v1::WorkflowStatusResponse reply;
  auto* plan = reply.mutable_status();
  for (int i = 0; i < stages; ++i) {
    auto* s = plan->add_stages();
    s->set_id("stage-" + std::to_string(i));
    v1::StageKind kind = v1::STAGE_KIND_JOB;
    if (i == 0) {
      kind = v1::STAGE_KIND_WORKFLOW;
    } else if (i % 50 == 1) {
      kind = v1::STAGE_KIND_VOLUME;
    } else if (i % 50 == 2) {
      kind = v1::STAGE_KIND_FILE;
    } else if (i % 50 == 3) {
      kind = v1::STAGE_KIND_IMAGE;
    }
    s->set_kind(kind);
    // Job numbers out of order, so the natural sort has work to do.
    s->set_description("train-shard-" + std::to_string((i * 7919) % stages));
    s->mutable_created()->set_seconds(1622516645 + i);
    if (i % 4 != 0) {
      s->set_status(v1::STAGE_STATUS_STARTED);
      s->mutable_started()->set_seconds(1622516700 + i);
    }
    if (i % 4 == 3) {
      s->set_status(v1::STAGE_STATUS_FINISHED);
      s->mutable_finished()->set_seconds(1622517000 + i);
    }
    if (i % 97 == 5) s->set_error("the task exited with code 137 after the node ran out of memory while loading");
  }
  return reply;
}


}  // namespace

namespace bench = tarnwick::bench;

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, 21, 10000, TARNWICK_BINARY);
  tarnwick::fakecluster::FakeCluster fake;
  if (!fake.Serving()) {
    std::fprintf(stderr, "the fake cluster could not listen\n");
    return 1;
  }
  if (options.serve) {
    fake.Reply("WorkflowStatus", Plan(options.sizes.front()));
    bench::Serve(std::to_string(options.sizes.front()) + " stages", fake.Address());
  }

  const bench::Home home(fake.Address());
  const std::vector<bench::Runner> runners = {
      {"floor", {FLOOR_CLIENT, "status", fake.Address()}},
      {"status", {options.binary, "workflow", "status", "bench"}},
  };
  std::printf("%-8s %-7s %10s %8s %14s %14s\n", "stages", "run", "ms", "ratio", "peak RSS (KiB)", "output bytes");
  for (int n : options.sizes) {
    fake.Reply("WorkflowStatus", Plan(n));
    auto figures = bench::Rounds(runners, options.rounds, home, [&fake] { fake.ClearCalls(); });
    if (figures.empty()) return 1;
    for (std::size_t k = 0; k < runners.size(); ++k) {
      const auto& f = figures[k];
      std::printf("%-8d %-7s %10.1f %7.2fx %14ld %14ld\n", n, runners[k].name.c_str(), f.median_seconds * 1000,
                  f.median_seconds / figures[0].median_seconds, f.last.max_rss_kb, f.last.output_bytes);
    }
  }
  return 0;
}
