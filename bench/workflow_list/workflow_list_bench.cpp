// `tarnwick workflow list` of many workflows streamed by the fake cluster,
// standard output to a file: wall time and the child's peak resident
// memory, in the short and the long form. Text output goes out chunk by
// chunk, so the peak should not grow with the number of workflows.
//
//   build/bench/workflow_list/bench_workflow_list            (1000 10000 100000)
//   build/bench/workflow_list/bench_workflow_list 10000
//
// Build with the default Release type first.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "workflow.pb.h"
#include "tests/fakecluster/fakecluster.h"
#include "tests/support/process.h"

namespace {

namespace v1 = tarnwick::api::v1;

extern "C" char** environ;

struct Outcome {
  int status = -1;
  double seconds = 0;
  long max_rss_kb = 0;
  long output_bytes = 0;
};

Outcome RunList(const tarnwick::testing::Sandbox& box, const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<std::string> env = box.BaseEnv();
  env.push_back("TARNWICK_DISABLE_TLS=true");
  env.push_back("TARNWICK_DISABLE_AUTH=true");
  env.push_back("TZ=UTC");
  std::vector<std::string> argv_s = {TARNWICK_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(127);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome o;
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.max_rss_kb = ru.ru_maxrss;
  if (FILE* f = std::fopen(out_path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    o.output_bytes = std::ftell(f);
    std::fclose(f);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000, 100000};

  tarnwick::fakecluster::FakeCluster fake;
  if (!fake.Serving()) {
    std::fprintf(stderr, "the fake cluster could not listen\n");
    return 1;
  }
  // Workflows are made as they are sent, so the fake holds none of them.
  int current = 0;
  fake.OnServerStream<v1::WorkflowListRequest, v1::WorkflowListResponse>(
      "WorkflowList", [&current](const v1::WorkflowListRequest&, const std::function<bool(const v1::WorkflowListResponse&)>& write) {
        const std::string spec =
            R"({"version":"v1","jobs":{"main":{"name":"main","image":{"uri":"docker://busybox"},"command":["sleep","1"]}}})";
        for (int i = 0; i < current; ++i) {
          v1::WorkflowListResponse r;
          auto* w = r.mutable_workflow();
          w->mutable_address()->set_path("workflow-" + std::to_string(i));
          w->set_specification(spec);
          w->mutable_created()->set_seconds(1622516645 + i);
          if (i % 3 != 0) w->mutable_started()->set_seconds(1622516700 + i);
          if (i % 3 == 2) w->mutable_finished()->set_seconds(1622517000 + i);
          if (i % 7 == 0) w->set_error("the job main failed with exit code 1 after retrying three times in a row");
          if (!write(r)) break;
        }
        return grpc::Status::OK;
      });

  tarnwick::testing::Sandbox box(TARNWICK_BINARY);
  box.WriteFile("config/tarnwick/config.yaml",
                "activeContext: bench\ncontexts:\n- name: bench\n  address: " + fake.Address() +
                    "\n  realm: realm\n  accounts:\n  - accountid: acc\n");
  const std::string out = box.Root() + "/out.txt";

  std::printf("%-10s %-6s %10s %14s %14s\n", "workflows", "form", "seconds", "peak RSS (KiB)", "output bytes");
  for (int n : counts) {
    current = n;
    for (bool long_form : {false, true}) {
      std::vector<std::string> args = {"workflow", "list"};
      if (long_form) args.push_back("--long");
      fake.ClearCalls();
      Outcome o = RunList(box, args, out);
      if (o.status != 0) {
        std::fprintf(stderr, "tarnwick exited with %d\n", o.status);
        return 1;
      }
      std::printf("%-10d %-6s %10.3f %14ld %14ld\n", n, long_form ? "long" : "short", o.seconds, o.max_rss_kb,
                  o.output_bytes);
    }
  }
  return 0;
}
