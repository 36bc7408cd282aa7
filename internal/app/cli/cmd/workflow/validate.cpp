#include <iostream>

#include "internal/app/cli/cmd/workflow/workflow.h"
#include "pkg/api/v1/validate.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "pkg/template/template.h"
#include "platform/file/file.h"
#include "platform/fmt/fmt.h"
#include "platform/yaml/parse.h"

namespace tarnwick::cli::cmd::workflow {

Result<std::string> ReadWorkflowFile(const std::string& path) {
  // The document bound applies while reading, so an endless file (a FIFO,
  // /dev/zero) fails as an oversized one does instead of filling memory.
  const yaml::Limits limits;
  auto text = file::ReadFile(path, limits.max_bytes);
  if (!text && text.error().Is(file::ErrTooLarge())) {
    return Error::Wrap(yaml::TooLarge(limits), "while validating workflow", " : ");
  }
  return text;
}

Result<std::string> RenderWorkflowFile(const std::string& file, const std::string& values,
                                       const std::vector<std::string>& sets) {
  // The file's text goes once rendered: only one copy is read from.
  auto text = ReadWorkflowFile(file);
  if (!text.ok()) return text.error();
  auto rendered = template_::TemplateWorkflow(*text, values, sets);
  if (!rendered.ok()) return Error::Wrap(rendered.error(), "while templating workflow", " : ");
  return rendered;
}

Result<api::v1::OwnedDefinition> ValidateWorkflow(std::string rendered) {
  auto def = api::v1::NewWorkflowDefinition({api::v1::FromYAML(std::move(rendered))});
  if (!def.ok()) return def.error();
  if (Error err = api::v1::Validate(def->get()); err) return err;
  // The graph is built once: the structural walk changes nothing, so a
  // second build would give the same verdict and write the same names.
  return def;
}

Error RunWorkflowValidate(const std::string& file, const std::string& values, const std::vector<std::string>& sets) {
  auto rendered = RenderWorkflowFile(file, values, sets);
  if (!rendered.ok()) return rendered.error();
  if (auto def = ValidateWorkflow(std::move(*rendered)); !def.ok()) {
    return Error::Wrap(def.error(), "while validating workflow", " : ");
  }
  std::cout << fmt::Quote(file) << " has been validated.\n" << std::flush;
  return {};
}

Error RunWorkflowTemplate(const std::string& file, const std::string& values, const std::vector<std::string>& sets) {
  auto rendered = RenderWorkflowFile(file, values, sets);
  if (!rendered.ok()) return rendered.error();
  std::cout << *rendered << std::flush;
  return {};
}

}  // namespace tarnwick::cli::cmd::workflow
