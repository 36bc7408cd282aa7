/*
 * Runs a command as a child process, measures it from outside and boils repeated runs down to one
 * median per command. Home writes the config and the environment, and Rounds hands both to Run for
 * each runner in turn. Interleaving the runners spreads a slow drift of the machine over all of
 * them instead of loading it on one.
 */
#include "bench/floor/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace tarnwick::bench {

Outcome Run(const std::vector<std::string>& argv_s, const std::vector<std::string>& env_s, const std::string& out_path) {
  // execve wants mutable char pointers, so the strings are copied; argv and envp point into these
  // copies, which must not be resized or destroyed before the exec.
  std::vector<std::string> args = argv_s, env = env_s;
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Outcome o;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return o;
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves alone the stdio buffers copied from the parent, which exit would flush a second
    // time. The 127 reaches Rounds as a nonzero status and ends the rounds.
    if (fd < 0) _exit(127);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 reports the usage of this child alone; RUSAGE_CHILDREN would keep the peak of the
  // largest child reaped so far.
  wait4(pid, &status, 0, &ru);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.max_rss_kb = ru.ru_maxrss;
  struct stat st {};
  if (stat(out_path.c_str(), &st) == 0) o.output_bytes = static_cast<long>(st.st_size);
  return o;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Four values give index (4 - 1) / 2 = 1, the second smallest; five give index 2.
  return values[(values.size() - 1) / 2];
}

Options ParseOptions(int argc, char** argv, int rounds, int size, const std::string& binary) {
  Options o;
  o.rounds = rounds;
  o.binary = binary;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--serve") == 0) {
      o.serve = true;
    } else if (std::strcmp(argv[i], "--binary") == 0 && i + 1 < argc) {
      o.binary = argv[++i];
    } else {
      o.sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (o.sizes.empty()) o.sizes = {size};
  return o;
}

Home::Home(const std::string& address) {
  box_.WriteFile("config/tarnwick/config.yaml", "activeContext: bench\ncontexts:\n- name: bench\n  address: " +
                                                    address + "\n  realm: realm\n  accounts:\n  - accountid: acc\n");
  out_ = box_.Root() + "/out.txt";
  env_ = box_.BaseEnv();
  env_.push_back("TARNWICK_DISABLE_TLS=true");
  env_.push_back("TARNWICK_DISABLE_AUTH=true");
  env_.push_back("TZ=UTC");
}

std::vector<Figures> Rounds(const std::vector<Runner>& runners, int rounds, const Home& home,
                            const std::function<void()>& between) {
  std::vector<std::vector<double>> seconds(runners.size());
  std::vector<Figures> figures(runners.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < runners.size(); ++k) {
      Outcome o = Run(runners[k].argv, home.Env(), home.Out());
      if (o.status != 0) {
        std::fprintf(stderr, "%s exited with %d\n", runners[k].name.c_str(), o.status);
        return {};
      }
      seconds[k].push_back(o.seconds);
      figures[k].last = o;
    }
    // Calling an empty std::function throws, so a caller may pass one to have nothing done here.
    if (between) between();
  }
  for (std::size_t k = 0; k < runners.size(); ++k) figures[k].median_seconds = Median(seconds[k]);
  return figures;
}

void Serve(const std::string& what, const std::string& address) {
  std::printf("serving %s on %s\n", what.c_str(), address.c_str());
  // Output to a pipe is held in a buffer, and this function never returns to flush it.
  std::fflush(stdout);
  // pause returns after a handled signal, hence the loop.
  for (;;) pause();
}

}  // namespace tarnwick::bench
