/*
 * Passes a stored text straight to shared JSON routines, two of them bound to the
 * WorkflowDefinition message and one to no message type.
 */
#include "internal/app/cli/cmd/workflow/specification.h"

#include "pkg/api/v1/read_stored_json.h"
#include "platform/yaml/value.h"

namespace tarnwick::cli::cmd::workflow {

Result<api::v1::WorkflowDefinition> decodeSpecification(std::string_view json) {
  api::v1::WorkflowDefinition def;
  // On failure only the error leaves; whatever def holds by then is dropped.
  if (auto err = api::v1::ReadStoredJSON(json, &def); err) return err;
  return def;
}

Error checkSpecification(std::string_view json) {
  return api::v1::CheckStoredJSON(json, api::v1::WorkflowDefinition::descriptor());
}

// With no message type involved, {"jobs":5} still converts here, though both functions above
// refuse it.
Result<std::string> viewSpecification(std::string_view json) { return yaml::JSONToYAML(json); }

}  // namespace tarnwick::cli::cmd::workflow
