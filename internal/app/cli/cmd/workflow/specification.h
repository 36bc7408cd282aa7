#pragma once

// Reading a stored workflow's specification: the definition as JSON under
// the .proto field names, read leniently (see pkg/api/v1/read_stored_json.h)
// so a text written by a newer cluster still reads. list checks it,
// port-forward decodes it and get shows it; all three read the text with
// the same strict JSON reader, so they agree on which texts are JSON.

#include <string_view>

#include "workflow_definition.pb.h"
#include "platform/error/error.h"

namespace tarnwick::cli::cmd::workflow {

// The definition; an empty text, bad JSON or a value of the wrong kind fails.
Result<api::v1::WorkflowDefinition> decodeSpecification(std::string_view json);

// The error decodeSpecification would give, without building the definition.
Error checkSpecification(std::string_view json);

// get's view of it: the stored JSON's own tree as YAML with sorted keys
// (yaml::JSONToYAML). It refuses a text with the error the two above give
// when that text is no JSON, and shows any other; the empty text is null.
Result<std::string> viewSpecification(std::string_view json);

}  // namespace tarnwick::cli::cmd::workflow
