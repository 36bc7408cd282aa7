#include "pkg/graph/graph.h"

#include <deque>
#include <mutex>
#include <unordered_set>

namespace tarnwick::graph {

const Error& ErrCycles() {
  static const Error e = Error::Sentinel("dag cycles detected");
  return e;
}

const Error& ErrNotFound() {
  static const Error e = Error::Sentinel("dag vertex not found");
  return e;
}

std::unique_ptr<DAG> New() { return std::make_unique<DAG>(); }

void DAG::AddLocked(Vertex v) { nodes_.try_emplace(v); }

void DAG::Add(Vertex v) {
  std::unique_lock lock(mutex_);
  AddLocked(v);
}

void DAG::AddEdge(Vertex from, Vertex to) {
  std::unique_lock lock(mutex_);
  AddLocked(to);
  AddLocked(from);
  if (from == to) return;
  nodes_[from].push_back(to);
}

size_t DAG::Length() const {
  std::shared_lock lock(mutex_);
  return nodes_.size();
}

Result<graph::Vertices> DAG::Descendents(Vertex v) const {
  std::shared_lock lock(mutex_);
  auto it = nodes_.find(v);
  if (it == nodes_.end()) return ErrNotFound();
  // A copy: the stored list may grow under a later AddEdge.
  return it->second;
}

graph::Vertices DAG::Vertices() const {
  std::shared_lock lock(mutex_);
  graph::Vertices out;
  out.reserve(nodes_.size());
  for (const auto& [v, succ] : nodes_) out.push_back(v);
  return out;
}

bool DAG::HasCycles() const {
  std::shared_lock lock(mutex_);
  // Depth-first with an explicit stack: a long chain of jobs must not run
  // the call stack out.
  std::unordered_set<Vertex, VertexHash> visited;
  std::unordered_set<Vertex, VertexHash> inProgress;
  struct Frame {
    Vertex v;
    const graph::Vertices* succ;
    size_t next;
  };
  std::vector<Frame> stack;
  for (const auto& [root, rootSucc] : nodes_) {
    if (visited.count(root)) continue;
    visited.insert(root);
    inProgress.insert(root);
    stack.push_back({root, &rootSucc, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.succ->size()) {
        inProgress.erase(f.v);
        stack.pop_back();
        continue;
      }
      Vertex s = (*f.succ)[f.next++];
      if (inProgress.count(s)) return true;
      if (visited.count(s)) continue;
      visited.insert(s);
      inProgress.insert(s);
      stack.push_back({s, &nodes_.at(s), 0});
    }
  }
  return false;
}

std::pair<graph::Vertices, Error> DAG::TopographicalSort() const {
  std::shared_lock lock(mutex_);
  std::unordered_map<Vertex, size_t, VertexHash> inDegree;
  inDegree.reserve(nodes_.size());
  for (const auto& [v, succ] : nodes_) {
    inDegree.try_emplace(v, 0);
    for (const auto& s : succ) ++inDegree[s];
  }
  std::deque<Vertex> queue;
  for (const auto& [v, succ] : nodes_) {
    if (inDegree[v] == 0) queue.push_back(v);
  }
  if (queue.empty()) return {{}, ErrCycles()};
  graph::Vertices order;
  order.reserve(nodes_.size());
  while (!queue.empty()) {
    Vertex v = queue.front();
    queue.pop_front();
    order.push_back(v);
    for (const auto& s : nodes_.at(v)) {
      if (--inDegree[s] == 0) queue.push_back(s);
    }
  }
  if (order.size() != nodes_.size()) return {std::move(order), ErrCycles()};
  return {std::move(order), Error()};
}

}  // namespace tarnwick::graph
