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

// A stored definition of 1,680 bytes in the JSON print form: three jobs and a
// volume, as a training pipeline stores it.
const char* const kSpecification =
    R"({"version":"v1","volumes":{"data":{"name":"data","type":"EPHEMERAL","ingress":[{"source":{"uri":"s3://bucket)"
    R"(/datasets/train.tar"},"destination":{"uri":"file:///train.tar"},"policy":{"retry":{"attempts":2}}}],"egress")"
    R"(:[{"source":{"uri":"file:///model.bin"},"destination":{"uri":"s3://bucket/models/model.bin"}}]}},"jobs":{"pr)"
    R"(epare":{"name":"prepare","image":{"uri":"docker://registry.example.com/team/prepare:1.4.2"},"command":["pyth)"
    R"(on3","-m","prepare","--epochs","20","--data","/data/train"],"mounts":{"data":{"location":"/data"}},"cwd":"/w)"
    R"(ork","policy":{"timeout":{"execute":"2h"},"retry":{"attempts":3}},"resource":{"cpu":{"affinity":"CORE","core)"
    R"(s":8,"threads":true},"memory":{"size":"16GiB"},"devices":{"nvidia.com/gpu":1}}},"train":{"name":"train","ima)"
    R"(ge":{"uri":"docker://registry.example.com/team/train:1.4.2"},"command":["python3","-m","train","--epochs","2)"
    R"(0","--data","/data/train"],"mounts":{"data":{"location":"/data"}},"cwd":"/work","requires":["prepare"],"poli)"
    R"(cy":{"timeout":{"execute":"2h"},"retry":{"attempts":3}},"resource":{"cpu":{"affinity":"CORE","cores":8,"thre)"
    R"(ads":true},"memory":{"size":"16GiB"},"devices":{"nvidia.com/gpu":1}},"task_array":{"start":1,"end":8,"concur)"
    R"(rency":4}},"evaluate":{"name":"evaluate","image":{"uri":"docker://registry.example.com/team/evaluate:1.4.2"})"
    R"(,"command":["python3","-m","evaluate","--epochs","20","--data","/data/train"],"mounts":{"data":{"location":")"
    R"(/data"}},"cwd":"/work","requires":["train"],"policy":{"timeout":{"execute":"2h"},"retry":{"attempts":3}},"re)"
    R"(source":{"cpu":{"affinity":"CORE","cores":8,"threads":true},"memory":{"size":"16GiB"},"devices":{"nvidia.com)"
    R"(/gpu":1}},"network":{"isolated":true,"expose_tcp":[8080]}}}})";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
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
  if (counts.empty()) counts = {100000};
  if (rounds < 1) rounds = 1;

  tarnwick::fakecluster::FakeCluster fake;
  if (!fake.Serving()) {
    std::fprintf(stderr, "the fake cluster could not listen\n");
    return 1;
  }
  // Workflows are made as they are sent, so the fake holds none of them.
  int current = 0;
  fake.OnServerStream<v1::WorkflowListRequest, v1::WorkflowListResponse>(
      "WorkflowList", [&current](const v1::WorkflowListRequest&,
                                 const std::function<bool(const v1::WorkflowListResponse&)>& write) {
        v1::WorkflowListResponse r;
        auto* w = r.mutable_workflow();
        w->set_specification(kSpecification);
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

  if (serve) {
    current = counts.front();
    std::printf("serving %d workflows on %s\n", current, fake.Address().c_str());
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
      {"floor", {FLOOR_CLIENT, "list", fake.Address()}},
      {"short", {TARNWICK_BINARY, "workflow", "list"}},
      {"long", {TARNWICK_BINARY, "workflow", "list", "--long"}},
  };

  std::printf("%-10s %-6s %10s %8s %14s %14s\n", "workflows", "run", "seconds", "ratio", "peak RSS (KiB)",
              "output bytes");
  for (int n : counts) {
    current = n;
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
      std::printf("%-10d %-6s %10.3f %7.2fx %14ld %14ld\n", n, runners[k].name, median, median / floor,
                  last[k].max_rss_kb, last[k].output_bytes);
    }
  }
  return 0;
}
