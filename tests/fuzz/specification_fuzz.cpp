// A stored workflow's specification as list, get and port-forward read it:
// the JSON decoding into the definition, and the YAML view of get.

#include "internal/app/cli/cmd/workflow/specification.h"
#include "platform/yaml/value.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tarnwick::fuzz::Text(data, size);
  (void)tarnwick::cli::cmd::workflow::decodeSpecification(text);
  (void)tarnwick::yaml::JSONToYAML(text);
  return 0;
}
