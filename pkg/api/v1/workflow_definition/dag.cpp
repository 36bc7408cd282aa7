#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pkg/api/v1/workflow_definition/workflow_definition.h"
#include "platform/hashindex/hashindex.h"

namespace tarnwick::api::v1 {

namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

// One entry of a map of records: its key and its record, none when the
// document gave the entry an empty body.
template <typename T>
struct Entry {
  std::string_view key;
  T* value;
};

// The entries of a map field as the reader filled them, through
// reflection, into out. The generated map would be a copy of every record,
// made the first time it is reached, and it cannot tell an empty body from
// an empty record.
template <typename T>
void Entries(pb::Message* m, const FD* fd, std::vector<Entry<T>>& out) {
  out.clear();
  const pb::Reflection* r = m->GetReflection();
  const int n = r->FieldSize(*m, fd);
  if (n == 0) return;
  const FD* key = fd->message_type()->map_key();
  const FD* value = fd->message_type()->map_value();
  out.reserve(static_cast<size_t>(n));
  // Entries are all of one type.
  const pb::Reflection* er = nullptr;
  std::string scratch;
  for (int i = 0; i < n; ++i) {
    pb::Message* e = r->MutableRepeatedMessage(m, fd, i);
    if (er == nullptr) er = e->GetReflection();
    // The key stays in the entry: only fields not held as strings come back
    // in scratch.
    const std::string& k = er->GetStringReference(*e, key, &scratch);
    // The entry types of the generated maps hold exactly T.
    T* v = er->HasField(*e, value) ? static_cast<T*>(er->MutableMessage(e, value)) : nullptr;
    out.push_back({k, v});
  }
}

// The entries of a map by key; of entries with one key the last one, as
// assigning them in order would leave it.
template <typename T>
class ByKey {
 public:
  explicit ByKey(const std::vector<Entry<T>>& entries) : entries_(entries) {
    index_.Reserve(entries.size());
    for (size_t i = entries.size(); i-- > 0;) {
      const size_t h = hashindex::TextHash(entries[i].key);
      if (Position(entries[i].key, h) == hashindex::Index::kNone) index_.Add(h, static_cast<uint32_t>(i));
    }
  }
  // The entry of key, or none.
  const Entry<T>* Find(std::string_view key) const {
    const uint32_t at = Position(key, hashindex::TextHash(key));
    return at == hashindex::Index::kNone ? nullptr : &entries_[at];
  }

 private:
  uint32_t Position(std::string_view key, size_t hash) const {
    return index_.Find(hash, [&](uint32_t n) { return entries_[n].key == key; });
  }

  const std::vector<Entry<T>>& entries_;
  hashindex::Index index_;
};

template <typename T>
void SortByKey(std::vector<Entry<T>>& entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
}

const FD* Field(const pb::Descriptor* d, int number) { return d->FindFieldByNumber(number); }

// Images by what tells them apart, as their text form does: the URI and
// the secrets in key order; an absent image differs from every present one.
class Images {
 public:
  // The vertex of an image equal to this one, or none when it is the first.
  const WorkflowDefinition_URI* Find(const WorkflowDefinition_URI* image) {
    if (image == nullptr) return Take(absent_, image);
    static const FD* secretsField =
        WorkflowDefinition_URI::descriptor()->FindFieldByNumber(WorkflowDefinition_URI::kSecretsFieldNumber);
    const pb::Reflection* r = image->GetReflection();
    const int n = r->FieldSize(*image, secretsField);
    // Most images have no secrets: their URI is the key, as it stands.
    if (n == 0) {
      const std::string_view uri = image->uri();
      const size_t h = hashindex::TextHash(uri);
      const uint32_t at = plainIndex_.Find(h, [&](uint32_t i) { return plain_[i].first == uri; });
      if (at != hashindex::Index::kNone) return plain_[at].second;
      plainIndex_.Add(h, static_cast<uint32_t>(plain_.size()));
      plain_.emplace_back(uri, image);
      return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> secrets;
    for (int i = 0; i < n; ++i) {
      const pb::Message& e = r->GetRepeatedMessage(*image, secretsField, i);
      const pb::Reflection* er = e.GetReflection();
      secrets.emplace_back(er->GetString(e, e.GetDescriptor()->map_key()),
                           er->GetString(e, e.GetDescriptor()->map_value()));
    }
    std::stable_sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each text behind its length, so that no two images share a key.
    std::string key;
    auto add = [&key](std::string_view t) {
      key += std::to_string(t.size());
      key += ':';
      key += t;
    };
    add(image->uri());
    for (const auto& [k, v] : secrets) {
      add(k);
      add(v);
    }
    auto [it, added] = withSecrets_.try_emplace(std::move(key), image);
    return added ? nullptr : it->second;
  }

 private:
  static const WorkflowDefinition_URI* Take(std::optional<const WorkflowDefinition_URI*>& slot,
                                            const WorkflowDefinition_URI* image) {
    if (slot) return *slot;
    slot = image;
    return nullptr;
  }

  std::optional<const WorkflowDefinition_URI*> absent_;
  // Images without secrets, by URI.
  std::vector<std::pair<std::string_view, const WorkflowDefinition_URI*>> plain_;
  hashindex::Index plainIndex_;
  std::unordered_map<std::string, const WorkflowDefinition_URI*> withSecrets_;
};

// One build over the entries in the order given; the first fault ends it.
Result<std::unique_ptr<DefinitionDAG>> Build(WorkflowDefinition* definition, bool sorted) {
  static const FD* volumesField = Field(WorkflowDefinition::descriptor(), WorkflowDefinition::kVolumesFieldNumber);
  static const FD* jobsField = Field(WorkflowDefinition::descriptor(), WorkflowDefinition::kJobsFieldNumber);
  static const FD* mountsField = Field(WorkflowDefinition_Job::descriptor(), WorkflowDefinition_Job::kMountsFieldNumber);

  auto out = std::make_unique<DefinitionDAG>();
  graph::DAG& g = out->dag;
  const WorkflowDefinition_Completed* completion = &out->completed;
  const WorkflowDefinition* root = definition;

  std::vector<Entry<WorkflowDefinition_Volume>> volumes;
  std::vector<Entry<WorkflowDefinition_Job>> jobs;
  std::vector<Entry<WorkflowDefinition_Job_Mount>> mounts;
  Entries(definition, volumesField, volumes);
  Entries(definition, jobsField, jobs);
  if (sorted) {
    SortByKey(volumes);
    SortByKey(jobs);
  }
  const ByKey<WorkflowDefinition_Volume> volumeByKey(volumes);
  const ByKey<WorkflowDefinition_Job> jobByKey(jobs);
  // Room for a usual definition: a vertex per job (images are mostly
  // shared) and per volume and file, an edge or two each way per job and
  // three per mount and ancestor. A graph that outgrows it grows as ever.
  g.Reserve(2 + 3 * volumes.size() + jobs.size(), 5 * volumes.size() + 7 * jobs.size());

  for (const auto& [k, v] : volumes) {
    if (v == nullptr) return Error("volume has an empty body: " + std::string(k));
    v->set_name(std::string(k));
    g.AddEdge(root, v);
    g.AddEdge(v, completion);
    for (const auto& f : v->ingress()) g.AddEdge(v, &f);
    for (const auto& f : v->egress()) {
      g.AddEdge(v, &f);
      g.AddEdge(&f, completion);
    }
  }

  // Jobs with equal images (URI and secrets) hang below the image of the
  // first such job.
  Images images;
  for (const auto& [k, j] : jobs) {
    if (j == nullptr) return Error("job has an empty body: " + std::string(k));
    j->set_name(std::string(k));

    const WorkflowDefinition_URI* image = j->has_image() ? &j->image() : nullptr;
    const WorkflowDefinition_URI* shared = images.Find(image);
    if (shared == nullptr) g.AddEdge(root, image);
    g.AddEdge(shared == nullptr ? image : shared, j);
    g.AddEdge(j, completion);

    Entries(j, mountsField, mounts);
    if (sorted) SortByKey(mounts);
    for (const auto& mount : mounts) {
      const auto* vol = volumeByKey.Find(mount.key);
      if (vol == nullptr) return Error("job mount volume not declared: " + std::string(mount.key));
      const WorkflowDefinition_Volume* v = vol->value;
      g.AddEdge(v, j);
      for (const auto& f : v->ingress()) g.AddEdge(&f, j);
      for (const auto& f : v->egress()) g.AddEdge(j, &f);
    }

    for (const std::string& r : j->requires_()) {
      const auto* parent = jobByKey.Find(r);
      if (parent == nullptr) return Error("job required ancestor not declared: " + r + " (" + j->name() + ")");
      if (parent->value == j) return Error("job required itself as an ancestor: " + r);
      g.AddEdge(parent->value, j);
    }
  }

  if (g.HasCycles()) return Error("definition has cycles");
  return out;
}

}  // namespace

Result<std::unique_ptr<DefinitionDAG>> ToDAG(WorkflowDefinition* definition) {
  // Entries go as the document gave them; only a fault shows the order,
  // and then the build runs again in key order for the fault to report.
  auto dag = Build(definition, false);
  if (dag.ok()) return dag;
  return Build(definition, true);
}

}  // namespace tarnwick::api::v1
