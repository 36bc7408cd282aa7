// The workflow document as validate and start read it: the strict YAML
// reading, the field rules, the structural validation and the job graph,
// then the three writers over what passed.

#include <sstream>
#include <string>

#include "pkg/api/v1/validate.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "tests/fuzz/fuzz.h"

namespace v1 = tarnwick::api::v1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto def = v1::NewWorkflowDefinition({v1::FromYAML(std::string(tarnwick::fuzz::Text(data, size)))});
  if (!def.ok()) return 0;
  if (v1::Validate(def->get())) return 0;
  (void)v1::ToDAG(def->get());
  std::ostringstream out;
  (void)v1::ToJSON(**def, out);
  (void)v1::ToYAML(**def, out);
  (void)v1::ToProto(**def, out);
  return 0;
}
