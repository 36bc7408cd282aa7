#pragma once

// The `workflow` command group: start, validate, template, stop, status,
// log (alias logs), exec, attach, port-forward, list and get. The actions
// check their arguments and flags and hand over to the operations below.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "platform/cli/cli.h"
#include "platform/error/error.h"
#include "workflow_definition.pb.h"

namespace tarnwick::cli::cmd::workflow {

// A new command object for the group, each call; the program entry calls it
// once while it builds the command tree.
Command GetCommand();

// ---- offline operations: nothing here contacts the cluster ----

// The file's bytes; failures name the step and the path as the system
// reports them ("open f.yaml: no such file or directory"). A file over the
// document-size bound fails as the document check would refuse it.
Result<std::string> ReadWorkflowFile(const std::string& path);

// The file read and rendered with the values file and the --set pairs;
// a failure of rendering behind "while templating workflow : ".
Result<std::string> RenderWorkflowFile(const std::string& path, const std::string& values,
                                       const std::vector<std::string>& sets);

// The full check of a rendered workflow document: strict reading, the
// field rules and the dependency graph, then the structural validation.
// The definition has its job and volume names filled in.
Result<api::v1::OwnedDefinition> ValidateWorkflow(std::string rendered);

// Renders and checks the file; prints "%q has been validated.\n".
Error RunWorkflowValidate(const std::string& file, const std::string& values, const std::vector<std::string>& sets);
// Renders the file and prints exactly the rendered text.
Error RunWorkflowTemplate(const std::string& file, const std::string& values, const std::vector<std::string>& sets);

// ---- operations on the cluster (stop, status, log, exec, attach,
// port-forward, list and get have headers of their own) ----

Error RunWorkflowStart(const std::string& name, const std::string& file, const std::string& values,
                       const std::vector<std::string>& sets, bool jsonOutput, bool logOutput, bool watchOutput);

}  // namespace tarnwick::cli::cmd::workflow
