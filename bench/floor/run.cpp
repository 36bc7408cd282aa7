#include "bench/floor/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tarnwick::bench {

Outcome Run(const std::vector<std::string>& argv_s, const std::vector<std::string>& env_s, const std::string& out_path) {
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
    if (fd < 0) _exit(127);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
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
  return values[(values.size() - 1) / 2];
}

}  // namespace tarnwick::bench
