#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

#include "pkg/api/v1/text.h"
#include "pkg/api/v1/workflow_definition/workflow_definition.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;

// Keys of the map field whose entries hold no value (an empty body in the
// document). Only reflection over the entries tells them from empty
// records, and only until the map is changed through its accessors. The
// graph itself points at the records the accessors hold: those stay put
// whatever reflection does to the entries later.
std::set<std::string> EmptyEntries(const pb::Message& m, const char* field) {
  std::set<std::string> out;
  const pb::FieldDescriptor* fd = m.GetDescriptor()->FindFieldByName(field);
  const pb::Reflection* r = m.GetReflection();
  const pb::FieldDescriptor* key = fd->message_type()->map_key();
  const pb::FieldDescriptor* value = fd->message_type()->map_value();
  for (int i = 0, n = r->FieldSize(m, fd); i < n; ++i) {
    const pb::Message& entry = r->GetRepeatedMessage(m, fd, i);
    if (!entry.GetReflection()->HasField(entry, value)) out.insert(entry.GetReflection()->GetString(entry, key));
  }
  return out;
}

template <typename Map>
std::vector<std::string> SortedKeys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [k, v] : map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

Result<std::unique_ptr<DefinitionDAG>> ToDAG(WorkflowDefinition* definition) {
  auto out = std::make_unique<DefinitionDAG>();
  graph::DAG& g = out->dag;
  const WorkflowDefinition_Completed* completion = &out->completed;
  const WorkflowDefinition* root = definition;

  const std::set<std::string> emptyVolumes = EmptyEntries(*definition, "volumes");
  const std::set<std::string> emptyJobs = EmptyEntries(*definition, "jobs");
  auto& volumes = *definition->mutable_volumes();
  auto& jobs = *definition->mutable_jobs();

  for (const std::string& k : SortedKeys(volumes)) {
    if (emptyVolumes.count(k)) return Error("volume has an empty body: " + k);
    WorkflowDefinition_Volume* v = &volumes.at(k);
    v->set_name(k);
    g.AddEdge(root, v);
    g.AddEdge(v, completion);
    for (const auto& f : v->ingress()) g.AddEdge(v, &f);
    for (const auto& f : v->egress()) {
      g.AddEdge(v, &f);
      g.AddEdge(&f, completion);
    }
  }

  // Images by their text form: jobs with equal images (URI and secrets)
  // hang below the image of the first such job.
  std::unordered_map<std::string, graph::Vertex> images;
  for (const std::string& k : SortedKeys(jobs)) {
    if (emptyJobs.count(k)) return Error("job has an empty body: " + k);
    WorkflowDefinition_Job* j = &jobs.at(k);
    j->set_name(k);

    const WorkflowDefinition_URI* image = j->has_image() ? &j->image() : nullptr;
    auto [it, added] = images.try_emplace(String(image), image);
    if (added) g.AddEdge(root, image);
    g.AddEdge(it->second, j);
    g.AddEdge(j, completion);

    for (const std::string& m : SortedKeys(j->mounts())) {
      auto vol = volumes.find(m);
      if (vol == volumes.end()) return Error("job mount volume not declared: " + m);
      const WorkflowDefinition_Volume* v = &vol->second;
      g.AddEdge(v, j);
      for (const auto& f : v->ingress()) g.AddEdge(&f, j);
      for (const auto& f : v->egress()) g.AddEdge(j, &f);
    }

    for (const std::string& r : j->requires_()) {
      auto parent = jobs.find(r);
      if (parent == jobs.end()) return Error("job required ancestor not declared: " + r + " (" + j->name() + ")");
      if (&parent->second == j) return Error("job required itself as an ancestor: " + r);
      g.AddEdge(&parent->second, j);
    }
  }

  if (g.HasCycles()) return Error("definition has cycles");
  return out;
}

}  // namespace tarnwick::api::v1
