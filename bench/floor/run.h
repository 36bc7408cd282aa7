#pragma once

// Timing whole processes for the command benchmarks: a child started with
// its standard output sent to a file, its wall time and peak memory taken
// from the kernel's accounting when it is reaped.

#include <string>
#include <vector>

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

}  // namespace tarnwick::bench
