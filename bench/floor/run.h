#pragma once

// What the command benchmarks share: their options, a sandboxed home whose
// context names the fake cluster, and rounds of whole-process runs taken in
// turn, each timed from outside (wall time, and peak memory from the
// kernel's accounting when the child is reaped).

#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace tarnwick::bench {

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit normally
  double seconds = 0;
  long max_rss_kb = 0;
  long output_bytes = 0;
};

// Runs argv[0] with argv and env; standard output goes to out_path (created
// or emptied), standard error stays the caller's.
Outcome Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out_path);

// The middle value (the lower middle of an even count); 0 for none.
double Median(std::vector<double> values);

// --rounds N, --serve (keep the server up for a profiler), --binary PATH
// (the tarnwick to time) and the sizes to run.
struct Options {
  int rounds = 1;
  bool serve = false;
  std::string binary;
  std::vector<int> sizes;
};
Options ParseOptions(int argc, char** argv, int rounds, int size, const std::string& binary);

// A home whose active context points at address over plaintext, without
// authentication, times in UTC.
class Home {
 public:
  explicit Home(const std::string& address);
  const std::vector<std::string>& Env() const { return env_; }
  // Where each run's standard output goes.
  const std::string& Out() const { return out_; }

 private:
  testing::Sandbox box_;
  std::vector<std::string> env_;
  std::string out_;
};

struct Runner {
  std::string name;
  std::vector<std::string> argv;
};

struct Figures {
  double median_seconds = 0;
  Outcome last;
};

// Each round runs every runner once, in order, then calls between. Fails
// (empty, the runner named on standard error) when a run does not exit 0.
std::vector<Figures> Rounds(const std::vector<Runner>& runners, int rounds, const Home& home,
                            const std::function<void()>& between);

// Prints what is served where, then waits until killed.
[[noreturn]] void Serve(const std::string& what, const std::string& address);

}  // namespace tarnwick::bench
