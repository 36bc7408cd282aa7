#pragma once

// Reading a stored workflow's specification: the definition as JSON under
// the .proto field names.

#include <string_view>

#include "workflow_definition.pb.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// Keys are matched to field names exactly, else ignoring ASCII case; keys
// of no field are skipped and null leaves a field unset, so a stored text
// written by a newer cluster still reads. An empty text, bad JSON or a
// value of the wrong kind fails.
Result<api::v1::WorkflowDefinition> decodeSpecification(std::string_view json);

}  // namespace tarnwick::cli::cmd::workflow
