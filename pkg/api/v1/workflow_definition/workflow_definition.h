#pragma once

// The workflow document: reading it strictly from YAML, checking its field
// rules, building its job dependency graph, and writing it out again.
//
//   auto def = NewWorkflowDefinition({FromYAML(text)});
//   if (!def.ok()) return def.error();
//
// The three stages always run in this order and the first failure ends the
// build: strict reading ("yaml: unmarshal errors: ..."), the rules of the
// field tags (a failure list "N errors occurred: ..."), the graph (an
// undeclared volume or job, a job requiring itself, a cycle).

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/graph/graph.h"
#include "platform/error/error.h"
#include "quilvane/quilvane.h"
#include "workflow_definition.pb.h"

namespace tarnwick::api::v1 {

// Fills or changes the definition under construction.
using WorkflowDefinitionOption = std::function<Error(WorkflowDefinition*)>;

// A definition with the arena that holds all its records: a large document
// is freed in one go rather than record by record. Moving it keeps the
// records where they are.
class OwnedDefinition {
 public:
  OwnedDefinition();
  OwnedDefinition(OwnedDefinition&& other) noexcept
      : arena_(std::move(other.arena_)), definition_(std::exchange(other.definition_, nullptr)) {}
  OwnedDefinition& operator=(OwnedDefinition&& other) noexcept {
    definition_ = std::exchange(other.definition_, nullptr);
    arena_ = std::move(other.arena_);
    return *this;
  }

  WorkflowDefinition* get() const { return definition_; }
  WorkflowDefinition& operator*() const { return *definition_; }
  WorkflowDefinition* operator->() const { return definition_; }
  // Messages made here can take the definition over without a copy.
  google::protobuf::Arena* arena() const { return arena_.get(); }

 private:
  std::unique_ptr<google::protobuf::Arena> arena_;
  WorkflowDefinition* definition_ = nullptr;
};

// Builds a definition from the options in order, checks its rules and
// builds its graph, which it then drops: what stays is the names the graph
// build writes into the jobs and volumes. The first error, unchanged.
Result<OwnedDefinition> NewWorkflowDefinition(std::vector<WorkflowDefinitionOption> options);

// Reads the first YAML document of the text strictly into the definition.
// A text with no document fails with "EOF". The reader must outlive the
// option; copies of the option share the text.
WorkflowDefinitionOption FromYAML(std::istream& reader);
WorkflowDefinitionOption FromYAML(std::string text);

// Runs the rules of the field tags with the rule lists and the functions
// env, uri and mem: no error, the engine's fault, or the failure list.
Error ValidateWorkflowDefinition(const WorkflowDefinition* value);

// The rule lists, in their order.
const std::vector<std::string>& affinities();          // NUMA, SOCKET, CORE
const std::vector<std::string>& gpuSupport();          // CUDA, ROCM
const std::vector<std::string>& volumeTypes();         // PERSISTENT, EPHEMERAL
const std::vector<std::string>& mpiImplementations();  // ompi, openmpi, mpich, pmix

// One engine option per rule list, registering it under its name.
const std::vector<quilvane::Option>& assertOptions();

// Start-up: builds the rule lists and their options. Safe to call more
// than once; the lists build themselves on first use anyway.
void InitWorkflowDefinitionRules();

// The rule functions.
// env: the text holds NAME=value somewhere (envvar, not anchored).
bool envCheck(std::string_view text);
// uri: an absolute URI, an absolute path, or "*".
bool uriCheck(std::string_view text);
// mem: a byte size RAMInBytes accepts.
bool memCheck(std::string_view text);

// The graph of a definition and the common end vertex that the graph
// refers to and does not own.
struct DefinitionDAG {
  graph::DAG dag;
  WorkflowDefinition_Completed completed;
};

// Builds the dependency graph: volumes, their ingress and egress files,
// one image per distinct image text form, jobs, and the end vertex. Writes
// each volume's and job's key into its name. Fails on an entry with an
// empty body, a mount of an undeclared volume ("job mount volume not
// declared: %s"), an unknown required job ("job required ancestor not
// declared: %s (%s)"), a job requiring itself ("job required itself as an
// ancestor: %s") and a cycle ("definition has cycles"). Entries are visited
// in key order, so the same document always reports the same fault.
Result<std::unique_ptr<DefinitionDAG>> ToDAG(WorkflowDefinition* definition);

// After the structural validation: the definition as JSON indented by two
// blanks, as YAML with the document keys, as the multi-line text form.
Error ToJSON(const WorkflowDefinition& definition, std::ostream& out);
Error ToYAML(const WorkflowDefinition& definition, std::ostream& out);
Error ToProto(const WorkflowDefinition& definition, std::ostream& out);

}  // namespace tarnwick::api::v1
