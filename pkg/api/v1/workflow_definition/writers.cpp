#include <google/protobuf/text_format.h>

#include "pkg/api/v1/print_json.h"
#include "pkg/api/v1/validate.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "platform/json/json.h"
#include "platform/yaml/value.h"
#include "platform/yaml/write.h"

namespace tarnwick::api::v1 {

namespace {

Error Write(std::ostream& out, const std::string& text) {
  out << text;
  if (!out) return Error("could not write the workflow definition");
  return Error();
}

}  // namespace

Error ToJSON(const WorkflowDefinition& definition, std::ostream& out) {
  if (auto err = Validate(&definition); err) return err;
  std::string text;
  json::Writer w(text, "  ");
  if (auto err = WriteMessageJSON(w, definition); err) return err;
  return Write(out, text + "\n");
}

Error ToYAML(const WorkflowDefinition& definition, std::ostream& out) {
  if (auto err = Validate(&definition); err) return err;
  return Write(out, yaml::Marshal(yaml::FromMessage(definition)));
}

Error ToProto(const WorkflowDefinition& definition, std::ostream& out) {
  if (auto err = Validate(&definition); err) return err;
  std::string text;
  if (!google::protobuf::TextFormat::PrintToString(definition, &text)) {
    return Error("could not write the workflow definition");
  }
  return Write(out, text);
}

}  // namespace tarnwick::api::v1
