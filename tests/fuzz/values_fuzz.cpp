// Template values: the values file read strictly and --set arguments
// merged over it, later ones winning.
//
// Input: VALUES \0 SET \0 SET ...

#include <string>
#include <vector>

#include "pkg/template/template.h"
#include "tests/fuzz/fuzz.h"

namespace tmpl = tarnwick::template_;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarnwick::fuzz::MemFile values_file;
  auto parts = tarnwick::fuzz::Split(tarnwick::fuzz::Text(data, size), SIZE_MAX);
  auto values = tmpl::ParseValues(values_file.Write(parts[0]));
  std::vector<std::string> sets(parts.begin() + 1, parts.end());
  auto merged = tmpl::ParseSets(sets);
  if (!values.ok() || !merged.ok()) return 0;
  (void)tmpl::CoalesceMaps(*merged, *values);
  return 0;
}
