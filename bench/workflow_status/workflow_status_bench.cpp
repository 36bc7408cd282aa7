// `tarnwick workflow status` of a large plan, standard output to a file,
// beside its floor: a bare gRPC client making the same WorkflowStatus call
// to the same server. Rounds run the floor and the command in turn, so a
// drift of the shared machine touches both alike; the medians and their
// ratio to the floor are printed.
//
//   build/bench/workflow_status/bench_workflow_status               (10000 stages, 21 rounds)
//   build/bench/workflow_status/bench_workflow_status --rounds 9 1000 10000
//   build/bench/workflow_status/bench_workflow_status --serve 10000   (serves until killed, for a profiler)
//
// Build with the default Release type first.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/floor/run.h"
#include "tests/fakecluster/fakecluster.h"
#include "tests/support/process.h"
#include "workflow.pb.h"

namespace {

namespace v1 = tarnwick::api::v1;
using tarnwick::bench::Median;
using tarnwick::bench::Outcome;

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

int main(int argc, char** argv) {
  int rounds = 21;
  bool serve = false;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--serve") == 0) {
      serve = true;
    } else {
      counts.push_back(std::atoi(argv[i]));
    }
  }
  if (counts.empty()) counts = {10000};
  if (rounds < 1) rounds = 1;

  tarnwick::fakecluster::FakeCluster fake;
  if (!fake.Serving()) {
    std::fprintf(stderr, "the fake cluster could not listen\n");
    return 1;
  }

  if (serve) {
    fake.Reply("WorkflowStatus", Plan(counts.front()));
    std::printf("serving %d stages on %s\n", counts.front(), fake.Address().c_str());
    std::fflush(stdout);
    for (;;) pause();
  }

  tarnwick::testing::Sandbox box(TARNWICK_BINARY);
  box.WriteFile("config/tarnwick/config.yaml",
                "activeContext: bench\ncontexts:\n- name: bench\n  address: " + fake.Address() +
                    "\n  realm: realm\n  accounts:\n  - accountid: acc\n");
  const std::string out = box.Root() + "/out.txt";
  std::vector<std::string> env = box.BaseEnv();
  env.push_back("TARNWICK_DISABLE_TLS=true");
  env.push_back("TARNWICK_DISABLE_AUTH=true");
  env.push_back("TZ=UTC");

  struct Runner {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Runner> runners = {
      {"floor", {FLOOR_CLIENT, "status", fake.Address()}},
      {"status", {TARNWICK_BINARY, "workflow", "status", "bench"}},
  };

  std::printf("%-8s %-7s %10s %8s %14s %14s\n", "stages", "run", "ms", "ratio", "peak RSS (KiB)", "output bytes");
  for (int n : counts) {
    fake.Reply("WorkflowStatus", Plan(n));
    std::vector<std::vector<double>> seconds(runners.size());
    std::vector<Outcome> last(runners.size());
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t k = 0; k < runners.size(); ++k) {
        Outcome o = tarnwick::bench::Run(runners[k].argv, env, out);
        if (o.status != 0) {
          std::fprintf(stderr, "%s exited with %d\n", runners[k].name, o.status);
          return 1;
        }
        seconds[k].push_back(o.seconds);
        last[k] = o;
      }
      fake.ClearCalls();
    }
    const double floor = Median(seconds[0]);
    for (std::size_t k = 0; k < runners.size(); ++k) {
      const double median = Median(seconds[k]);
      std::printf("%-8d %-7s %10.1f %7.2fx %14ld %14ld\n", n, runners[k].name, median * 1000, median / floor,
                  last[k].max_rss_kb, last[k].output_bytes);
    }
  }
  return 0;
}
