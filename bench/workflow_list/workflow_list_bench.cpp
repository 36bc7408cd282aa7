// `tarnwick workflow list` of many workflows streamed by the fake cluster,
// standard output to a file, beside its floor: a bare gRPC client reading the
// same stream from the same server. Rounds run the three in turn (floor,
// short form, long form) so a drift of the shared machine touches all alike;
// the medians and their ratios to the floor are printed, with the peak
// resident memory (text output goes out chunk by chunk, so it should not
// grow with the number of workflows).
//
//   build/bench/workflow_list/bench_workflow_list                 (100000 workflows, 5 rounds)
//   build/bench/workflow_list/bench_workflow_list --rounds 3 1000 10000
//   build/bench/workflow_list/bench_workflow_list --serve 100000   (serves until killed, for a profiler)
//   build/bench/workflow_list/bench_workflow_list --binary OTHER/tarnwick  (times another build)
//
// Build with the default Release type first.

#include <cstdio>
#include <string>
#include <vector>

#include "bench/floor/run.h"
#include "bench/workflow_list/specification.h"
#include "tests/fakecluster/fakecluster.h"
#include "workflow.pb.h"

namespace v1 = tarnwick::api::v1;
namespace bench = tarnwick::bench;

int main(int argc, char** argv) {
  const bench::Options options = bench::ParseOptions(argc, argv, 5, 100000, TARNWICK_BINARY);
  tarnwick::fakecluster::FakeCluster fake;
  if (!fake.Serving()) {
    std::fprintf(stderr, "the fake cluster could not listen\n");
    return 1;
  }
  // Workflows are made as they are sent, so the fake holds none of them.
  int current = options.sizes.front();
  fake.OnServerStream<v1::WorkflowListRequest, v1::WorkflowListResponse>(
      "WorkflowList", [&current](const v1::WorkflowListRequest&,
                                 const std::function<bool(const v1::WorkflowListResponse&)>& write) {
        v1::WorkflowListResponse r;
        auto* w = r.mutable_workflow();
        w->set_specification(bench::kSpecification);
        for (int i = 0; i < current; ++i) {
          w->mutable_address()->set_path("workflow-" + std::to_string(i));
          w->mutable_created()->set_seconds(1622516645 + i);
          if (i % 3 != 0) {
            w->mutable_started()->set_seconds(1622516700 + i);
          } else {
            w->clear_started();
          }
          if (i % 3 == 2) {
            w->mutable_finished()->set_seconds(1622517000 + i);
          } else {
            w->clear_finished();
          }
          w->set_error(i % 7 == 0 ? "the job main failed with exit code 1 after retrying three times in a row" : "");
          if (!write(r)) break;
        }
        return grpc::Status::OK;
      });
  if (options.serve) bench::Serve(std::to_string(current) + " workflows", fake.Address());

  const bench::Home home(fake.Address());
  const std::vector<bench::Runner> runners = {
      {"floor", {FLOOR_CLIENT, "list", fake.Address()}},
      {"short", {options.binary, "workflow", "list"}},
      {"long", {options.binary, "workflow", "list", "--long"}},
  };
  std::printf("%-10s %-6s %10s %8s %14s %14s\n", "workflows", "run", "seconds", "ratio", "peak RSS (KiB)",
              "output bytes");
  for (int n : options.sizes) {
    current = n;
    auto figures = bench::Rounds(runners, options.rounds, home, [&fake] { fake.ClearCalls(); });
    if (figures.empty()) return 1;
    for (std::size_t k = 0; k < runners.size(); ++k) {
      const auto& f = figures[k];
      std::printf("%-10d %-6s %10.3f %7.2fx %14ld %14ld\n", n, runners[k].name.c_str(), f.median_seconds,
                  f.median_seconds / figures[0].median_seconds, f.last.max_rss_kb, f.last.output_bytes);
    }
  }
  return 0;
}
